#include "base/texts.h"
#include "drives/drive_discovery.h"
#include "drives/track_entry.h"
#include "tests/support/image_drives.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velunor::drives {
namespace {

namespace fs = std::filesystem;
using test_support::imageSources;

struct ShownMessage {
    std::string caption;
    std::string text;
};

// Drives state over the given image sheets; the message box and the probe's
// pause are recorded instead of shown and waited for.
struct ObservedDrives {
    ObservedDrives(const test_support::TempDir& dir, const std::vector<fs::path>& sheets) {
        state.cdAudio = CdAudioService(imageSources(dir, sheets));
        state.showErrorMessage = [this](std::string_view caption, std::string_view text) {
            shown.push_back({std::string(caption), std::string(text)});
        };
        state.pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    }

    DrivesState state;
    std::vector<ShownMessage> shown;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST(TrackEntryName, ExtensionCdaMatchesInAnyCase) {
    struct Case {
        const char* name;
        bool isTrack;
    };
    const Case cases[] = {
        {"Track01.cda", true}, {"Track01.CDA", true},    {".cda", true},
        {"a.b.Cda", true},     {"track.cda.txt", false}, {"cda", false},
        {"noext", false},      {"Track01.cd", false},    {"Track01.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isTrackEntryName(c.name), c.isTrack) << c.name;
    EXPECT_FALSE(fileExtension("noext"));
    EXPECT_EQ(fileExtension("track.cda.txt"), "txt");
}

class DriveDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::writeAudioDisc(dir_ / "audio.cue");
        fixtures::DiscSpec data;
        data.tracks = {{40, 0, fixtures::TrackKind::Data}};
        fixtures::writeDiscImage(dir_ / "data.cue", data);
        fixtures::DiscSpec mixed;
        mixed.tracks = {{100}, {25}, {26, 0, fixtures::TrackKind::Data}};
        fixtures::writeDiscImage(dir_ / "mixed.cue", mixed);
    }

    test_support::TempDir dir_;
};

TEST_F(DriveDiscoveryTest, ListsEveryDriveAndTestsTheFirst) {
    ObservedDrives drives(dir_, {dir_ / "audio.cue", dir_ / "absent.cue", dir_ / "data.cue"});
    DiscoverDrives(drives.state, base::kEnglish);

    EXPECT_EQ(drives.state.DriveList, " D:\\ E:\\ F:\\");
    EXPECT_EQ(drives.state.UnitMap, (std::vector<std::string>{"D:\\ 0", "E:\\ 1", "F:\\ 2"}));
    EXPECT_EQ(drives.state.NoDiscAtStart, 0);
    EXPECT_TRUE(drives.state.UnitOverrides.empty());
    EXPECT_TRUE(drives.shown.empty());
    // In the blank-free copy D:\E:\F:\ a root at 1-based position p has
    // discovery index (p - 1) / 3, as its UnitMap entry says.
    std::string compact = *drives.state.DriveList;
    std::erase(compact, ' ');
    const std::size_t position = compact.find("F:\\") + 1;
    EXPECT_EQ(position, 7u);
    EXPECT_EQ((position - 1) / 3, 2u);
}

TEST_F(DriveDiscoveryTest, NoDiscAtStartComesFromTheFirstDriveAlone) {
    struct Case {
        const char* firstSheet;
        int noDisc;
    };
    const Case cases[] = {
        {"audio.cue", 0},
        {"mixed.cue", 0},
        {"data.cue", 1},
        {"absent.cue", 1},
    };
    for (const Case& c : cases) {
        // The second drive always holds an audio CD and is never tested.
        ObservedDrives drives(dir_, {dir_ / c.firstSheet, dir_ / "audio.cue"});
        DiscoverDrives(drives.state, base::kEnglish);
        EXPECT_EQ(drives.state.NoDiscAtStart, c.noDisc) << c.firstSheet;
        EXPECT_EQ(drives.state.DriveList, " D:\\ E:\\") << c.firstSheet;
    }
}

TEST_F(DriveDiscoveryTest, WithoutDrivesShowsTheMessageAndLeavesTheRestEmpty) {
    struct Case {
        int language;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {base::kGerman, base::text(base::TextId::ErrorCaption, base::kGerman),
         base::text(base::TextId::NoDriveMessage, base::kGerman)},
        {base::kEnglish, base::text(base::TextId::ErrorCaption, base::kEnglish),
         base::text(base::TextId::NoDriveMessage, base::kEnglish)},
        {0, base::text(base::TextId::ErrorCaption, base::kEnglish),
         base::text(base::TextId::NoDriveMessage, base::kEnglish)},
    };
    for (const Case& c : cases) {
        ObservedDrives drives(dir_, {});
        DiscoverDrives(drives.state, c.language);
        ASSERT_EQ(drives.shown.size(), 1u) << c.language;
        EXPECT_EQ(drives.shown[0].caption, c.caption);
        EXPECT_EQ(drives.shown[0].text, c.text);
        EXPECT_EQ(drives.state.DriveList, "");
        EXPECT_TRUE(drives.state.UnitMap.empty());
        EXPECT_FALSE(drives.state.NoDiscAtStart);
    }
}

TEST_F(DriveDiscoveryTest, RecheckGivesTheTrackCountOnlyWhenTheRootListsTrackEntries) {
    ObservedDrives drives(
        dir_, {dir_ / "audio.cue", dir_ / "absent.cue", dir_ / "data.cue", dir_ / "mixed.cue"});
    DiscoverDrives(drives.state, base::kEnglish);

    // The mixed disc counts its data track too.
    const std::vector<std::string> expected = {"3", "0", "0", "3"};
    for (int i = 0; i < 4; ++i) {
        drives.state.RecheckDriveIndex = i;
        RecheckDrive(drives.state);
        EXPECT_EQ(drives.state.TrackCountText, expected[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(drives.state.cdAudio.SelectedRoot(),
                  drives.state.UnitMap[static_cast<std::size_t>(i)].substr(0, 3));
    }
}

TEST_F(DriveDiscoveryTest, RecheckSeesADiscPutInOrTakenOutAfterStartUp) {
    ObservedDrives drives(dir_, {dir_ / "absent.cue", dir_ / "audio.cue"});
    DiscoverDrives(drives.state, base::kEnglish);
    ASSERT_EQ(drives.state.NoDiscAtStart, 1);

    test_support::writeAudioDisc(dir_ / "absent.cue");
    drives.state.RecheckDriveIndex = 0;
    RecheckDrive(drives.state);
    EXPECT_EQ(drives.state.TrackCountText, "3");

    fs::remove(dir_ / "audio.cue");
    drives.state.RecheckDriveIndex = 1;
    RecheckDrive(drives.state);
    EXPECT_EQ(drives.state.TrackCountText, "0");
}

TEST_F(DriveDiscoveryTest, RecheckWithAnIndexBeyondTheDrivesTestsTheDriveSelectedBefore) {
    ObservedDrives drives(dir_, {dir_ / "absent.cue", dir_ / "audio.cue", dir_ / "data.cue"});
    DiscoverDrives(drives.state, base::kEnglish);
    drives.state.RecheckDriveIndex = 1;
    RecheckDrive(drives.state);
    drives.state.RecheckDriveIndex = 3;
    RecheckDrive(drives.state);
    EXPECT_EQ(drives.state.cdAudio.SelectedRoot(), "E:\\");
    EXPECT_EQ(drives.state.TrackCountText, "3");
}

TEST_F(DriveDiscoveryTest, ProbeMeasuresAReadableTrackAtOnce) {
    test_support::writeLongAudioDisc(dir_ / "long.cue");
    ObservedDrives drives(dir_, {dir_ / "absent.cue", dir_ / "long.cue"});
    DiscoverDrives(drives.state, base::kEnglish);

    ProbeTrackLength(drives.state, 1, 3);
    EXPECT_EQ(drives.state.ProbedTrackLength, 290);
    ProbeTrackLength(drives.state, 1, 1);
    EXPECT_EQ(drives.state.ProbedTrackLength, 272);
    EXPECT_TRUE(drives.pauses.empty());
}

TEST_F(DriveDiscoveryTest, ProbeOfADriveThatNeverAnswersGivesUpAfter51Attempts) {
    ObservedDrives drives(dir_, {dir_ / "audio.cue", dir_ / "absent.cue"});
    DiscoverDrives(drives.state, base::kEnglish);
    const std::vector<std::chrono::milliseconds> fullProbe(51, std::chrono::milliseconds(40));

    ProbeTrackLength(drives.state, 1, 1);
    EXPECT_EQ(drives.pauses, fullProbe);
    EXPECT_FALSE(drives.state.ProbedTrackLength) << "never written when nothing was measured";

    ProbeTrackLength(drives.state, 0, 1);
    ASSERT_EQ(drives.state.ProbedTrackLength, 3) << "track 1 of D: runs from 0:00 to 0:03:25";

    drives.pauses.clear();
    ProbeTrackLength(drives.state, 1, 1);
    EXPECT_EQ(drives.pauses, fullProbe);
    EXPECT_EQ(drives.state.ProbedTrackLength, 3) << "a failed probe keeps the earlier length";

    // Track 2 runs from 0:03:25 to 0:03:50: 0 whole seconds, never a length.
    drives.pauses.clear();
    ProbeTrackLength(drives.state, 0, 2);
    EXPECT_EQ(drives.pauses, fullProbe);
    EXPECT_EQ(drives.state.ProbedTrackLength, 3);
}

TEST_F(DriveDiscoveryTest, ProbeAsksAgainOnEveryAttempt) {
    ObservedDrives drives(dir_, {dir_ / "absent.cue"});
    DiscoverDrives(drives.state, base::kEnglish);
    // The disc arrives during the fifth pause.
    drives.state.pause = [&](std::chrono::milliseconds pause) {
        drives.pauses.push_back(pause);
        if (drives.pauses.size() == 5)
            test_support::writeAudioDisc(dir_ / "absent.cue");
    };
    ProbeTrackLength(drives.state, 0, 1);
    EXPECT_EQ(drives.pauses.size(), 5u);
    EXPECT_EQ(drives.state.ProbedTrackLength, 3);
}

TEST_F(DriveDiscoveryTest, ProbeThatNeverSucceedsReallyWaitsAboutTwoSeconds) {
    DrivesState state;
    state.cdAudio = CdAudioService(imageSources(dir_, {dir_ / "absent.cue"}));
    DiscoverDrives(state, base::kEnglish);
    state.ProbedTrackLength = 7;

    const auto start = std::chrono::steady_clock::now();
    ProbeTrackLength(state, 0, 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_EQ(state.ProbedTrackLength, 7);
}

TEST_F(DriveDiscoveryTest, DrivesComeFromTheImageListOfTheEnvironment) {
    // Real drives of the test machine, if any, come first.
    const std::size_t realDrives =
        platform::listOpticalDrives(platform::OpticalDriveSources{}).size();
    if (realDrives + 2 > CdAudioService::kMaxDrives)
        GTEST_SKIP() << "this machine's own drives fill the table";
    const std::string images = (dir_ / "audio.cue").string() + ":" + (dir_ / "absent.cue").string();
    ASSERT_EQ(::setenv(platform::kCdImagesVariable, images.c_str(), 1), 0);

    DrivesState state;
    state.showErrorMessage = [](std::string_view, std::string_view) { FAIL() << "drives exist"; };
    DiscoverDrives(state, base::kEnglish);
    ::unsetenv(platform::kCdImagesVariable);

    const std::string audioRoot = platform::opticalDriveRoot(realDrives);
    const std::string absentRoot = platform::opticalDriveRoot(realDrives + 1);
    ASSERT_TRUE(state.DriveList);
    EXPECT_TRUE(state.DriveList->ends_with(" " + audioRoot + " " + absentRoot)) << *state.DriveList;
    ASSERT_EQ(state.UnitMap.size(), realDrives + 2);
    EXPECT_EQ(state.UnitMap[realDrives], audioRoot + " " + std::to_string(realDrives));

    state.RecheckDriveIndex = static_cast<int>(realDrives);
    RecheckDrive(state);
    EXPECT_EQ(state.TrackCountText, "3");
    state.RecheckDriveIndex = static_cast<int>(realDrives + 1);
    RecheckDrive(state);
    EXPECT_EQ(state.TrackCountText, "0");
}

} // namespace
} // namespace velunor::drives
