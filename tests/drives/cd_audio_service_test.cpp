#include "drives/cd_audio_service.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/image_drives.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velunor::drives {
namespace {

namespace fs = std::filesystem;
using test_support::imageSources;
using test_support::writeAudioDisc;

// Drives D: (audio, three tracks), E: (no disc: the image is absent) and F:
// (a data disc).
class CdAudioServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeAudioDisc(dir_ / "audio.cue");
        fixtures::DiscSpec data;
        data.tracks = {{40, 0, fixtures::TrackKind::Data}};
        fixtures::writeDiscImage(dir_ / "data.cue", data);
    }

    CdAudioService threeDrives() const {
        return CdAudioService(
            imageSources(dir_, {dir_ / "audio.cue", dir_ / "absent.cue", dir_ / "data.cue"}));
    }

    test_support::TempDir dir_;
};

TEST_F(CdAudioServiceTest, OpensEveryOpticalLetterButNotTheSystemDrive) {
    CdAudioService service = threeDrives();
    ASSERT_EQ(service.OpenAllDrives(), 3);
    std::vector<std::string> roots;
    for (int i = 0; i < 3; ++i) {
        service.SelectDrive(i);
        roots.push_back(service.SelectedRoot());
    }
    EXPECT_EQ(roots, (std::vector<std::string>{"D:\\", "E:\\", "F:\\"}));
}

TEST_F(CdAudioServiceTest, NoOpticalDriveOpensNothing) {
    CdAudioService service(imageSources(dir_, {}));
    EXPECT_EQ(service.OpenAllDrives(), 0);
    service.SelectDrive(0);
    EXPECT_EQ(service.SelectedRoot(), "");
    EXPECT_EQ(service.TrackCount(), 0);
    EXPECT_EQ(service.TrackSeconds(1), 0);
}

TEST_F(CdAudioServiceTest, TableStopsAtTenDrives) {
    std::vector<fs::path> sheets;
    for (int i = 0; i < 12; ++i)
        sheets.push_back(dir_ / ("absent" + std::to_string(i) + ".cue"));
    CdAudioService service(imageSources(dir_, sheets));
    ASSERT_EQ(service.OpenAllDrives(), 10);
    service.SelectDrive(9);
    EXPECT_EQ(service.SelectedRoot(), "M:\\");
    service.SelectDrive(10);
    EXPECT_EQ(service.SelectedRoot(), "M:\\");
}

TEST_F(CdAudioServiceTest, SelectionOutsideTheTableKeepsTheDriveSelectedBefore) {
    CdAudioService service = threeDrives();
    EXPECT_EQ(service.SelectedRoot(), "");
    ASSERT_EQ(service.OpenAllDrives(), 3);
    EXPECT_EQ(service.SelectedRoot(), "");

    service.SelectDrive(3);
    EXPECT_EQ(service.SelectedRoot(), "") << "an index at the count selects nothing";
    service.SelectDrive(0);
    service.SelectDrive(3);
    EXPECT_EQ(service.SelectedRoot(), "D:\\");
    EXPECT_EQ(service.TrackCount(), 3) << "the operations work on the drive kept";
    service.SelectDrive(-1);
    EXPECT_EQ(service.SelectedRoot(), "D:\\");
}

TEST_F(CdAudioServiceTest, OpeningAgainForgetsTheSelection) {
    CdAudioService service = threeDrives();
    ASSERT_EQ(service.OpenAllDrives(), 3);
    service.SelectDrive(2);
    ASSERT_EQ(service.OpenAllDrives(), 3);
    EXPECT_EQ(service.SelectedRoot(), "");
}

TEST_F(CdAudioServiceTest, TrackCountCountsEveryTrackAndIsZeroWithoutAReadableDisc) {
    // A cue sheet whose bin is missing cannot be read.
    writeAudioDisc(dir_ / "broken.cue");
    fs::remove(dir_ / "broken.bin");
    CdAudioService service(imageSources(
        dir_, {dir_ / "audio.cue", dir_ / "absent.cue", dir_ / "data.cue", dir_ / "broken.cue"}));
    ASSERT_EQ(service.OpenAllDrives(), 4);

    const std::vector<int> expected = {3, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        service.SelectDrive(i);
        EXPECT_EQ(service.TrackCount(), expected[static_cast<std::size_t>(i)])
            << service.SelectedRoot();
    }
}

TEST_F(CdAudioServiceTest, DiscChangesShowAtTheNextQuestion) {
    CdAudioService service = threeDrives();
    ASSERT_EQ(service.OpenAllDrives(), 3);
    service.SelectDrive(1);
    EXPECT_EQ(service.TrackCount(), 0);
    writeAudioDisc(dir_ / "absent.cue");
    EXPECT_EQ(service.TrackCount(), 3);
    fs::remove(dir_ / "absent.cue");
    EXPECT_EQ(service.TrackCount(), 0);
}

TEST_F(CdAudioServiceTest, TrackSecondsDropsFramesBeforeSubtracting) {
    test_support::writeLongAudioDisc(dir_ / "long.cue");
    CdAudioService service(imageSources(dir_, {dir_ / "long.cue"}));
    ASSERT_EQ(service.OpenAllDrives(), 1);
    service.SelectDrive(0);
    ASSERT_EQ(service.TrackCount(), 3);

    struct Case {
        int track;
        int seconds;
        const char* why;
    };
    const Case cases[] = {
        {1, 272, "track 1 runs from 0:00, not from its start at 0:02:00, to 4:32:50"},
        {2, 2138, "40:10 - 4:32; subtracting first and then dropping frames would give 2137"},
        {3, 290, "the last track ends at the total length 45:00:30"},
        {0, 2, "a track below 1 starts at 0:00 and ends where track 1 starts, 0:02:00"},
        {4, 0, "there is no track 4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service.TrackSeconds(c.track), c.seconds) << c.why;
}

TEST_F(CdAudioServiceTest, TrackSecondsIsZeroWithoutADisc) {
    CdAudioService service = threeDrives();
    ASSERT_EQ(service.OpenAllDrives(), 3);
    service.SelectDrive(1);
    EXPECT_EQ(service.TrackSeconds(1), 0);
}

TEST_F(CdAudioServiceTest, StoppingAnImageDriveDoesNothing) {
    CdAudioService service = threeDrives();
    ASSERT_EQ(service.OpenAllDrives(), 3);
    service.StopDrive();
    for (int i = 0; i < 3; ++i) {
        service.SelectDrive(i);
        service.StopDrive();
    }
    service.SelectDrive(0);
    EXPECT_EQ(service.TrackCount(), 3);
}

// A drive plugged in takes the next free letter, and the drives listed keep
// theirs; one pulled out answers as an empty drive until the rescan after,
// then leaves. The paths follow the table, for the extractor's units.
TEST_F(CdAudioServiceTest, RescanKeepsLettersWhileDrivesComeAndGo) {
    test_support::FakeSysfs sysfs;
    sysfs.addDevice("sr1", "5:0:0:0", 5);
    const std::string audio = (dir_ / "audio.cue").string();
    CdAudioService service(sysfs.sources(audio));
    ASSERT_EQ(service.OpenAllDrives(), 2);

    const auto rootsAndPaths = [&service] {
        std::vector<std::string> seen;
        const auto paths = service.DrivePaths();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            service.SelectDrive(static_cast<int>(i));
            seen.push_back(service.SelectedRoot() + " " + paths[i]);
        }
        return seen;
    };
    EXPECT_EQ(rootsAndPaths(), (std::vector<std::string>{"D:\\ /dev/sr1", "E:\\ " + audio}));

    sysfs.addDevice("sr0", "9:0:0:0", 5);
    ASSERT_EQ(service.RescanDrives(), 3);
    EXPECT_EQ(service.SelectedRoot(), "") << "a rescan forgets the selection";
    EXPECT_EQ(rootsAndPaths(),
              (std::vector<std::string>{"D:\\ /dev/sr1", "E:\\ " + audio, "F:\\ /dev/sr0"}));

    sysfs.removeDevice("sr1");
    ASSERT_EQ(service.RescanDrives(), 3);
    service.SelectDrive(0);
    EXPECT_EQ(service.SelectedRoot(), "D:\\");
    EXPECT_EQ(service.TrackCount(), 0);
    ASSERT_EQ(service.RescanDrives(), 2);
    EXPECT_EQ(rootsAndPaths(), (std::vector<std::string>{"E:\\ " + audio, "F:\\ /dev/sr0"}));
    service.SelectDrive(0);
    EXPECT_EQ(service.TrackCount(), 3);
}

} // namespace
} // namespace velunor::drives
