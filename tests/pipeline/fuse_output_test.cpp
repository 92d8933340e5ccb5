// Whole rips into output folders on FUSE mounts that have neither a rename
// that refuses to replace nor hard links, where most USB sticks and network
// shares put people's music: an exFAT image through exfat-fuse on a loop
// device (a stick as Debian mounts it without the kernel's driver), and
// velunor-refusing-fs over a plain folder. Every track must arrive whole,
// and nothing that was there may change.
//
// As in the other mount tests, the program enters a mount namespace of its
// own first, so the mounts and the FUSE programs serving them are seen by
// nothing outside and go when it ends. Where that is not permitted, or
// /dev/fuse, a loop device or a tool is missing, the tests are skipped and
// the program exits with status 77.
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/fault_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;

// The program's path, looked up in PATH and in the system folders, where
// Debian keeps mkfs.exfat, losetup and mount.exfat-fuse.
std::optional<fs::path> findProgram(const std::string& name) {
    std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
    folders += ":/usr/sbin:/sbin";
    std::istringstream list(folders);
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty() && access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return fs::path(folder) / name;
    return std::nullopt;
}

// Whether the mount table lists `folder` as a mount point.
bool isMountPoint(const fs::path& folder) {
    std::ifstream table("/proc/self/mountinfo");
    const std::string wanted = " " + folder.string() + " ";
    for (std::string line; std::getline(table, line);)
        if (line.find(wanted) != std::string::npos)
            return true;
    return false;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// What the test is built on: the file system in `folder` refuses a rename
// with RENAME_NOREPLACE (EINVAL) and a hard link (EPERM).
void expectNoNoReplaceRenameAndNoLinks(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    writeBytes(probe, bytesOf("probe"));
    errno = 0;
    EXPECT_EQ(
        renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, (folder / "probe2").c_str(), RENAME_NOREPLACE),
        -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(link(probe.c_str(), (folder / "probe2").c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    fs::remove(probe);
}

class FuseOutputFixture : public FaultFixture {
  protected:
    // Two two-second tracks of the sector pattern, so that any byte out of
    // place shows.
    fixtures::DiscImage twoTracks() {
        return fixtures::writeDiscImage(discs_ / "disc.cue",
                                        DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{kTwoSeconds}}});
    }

    // File `name` in `folder` is track `row` of the disc as a WAV file: its
    // header and exactly the track's sectors.
    static void expectTrack(const fs::path& folder, const std::string& name,
                            const fixtures::DiscImage& image, int row) {
        SCOPED_TRACE(name);
        expectWholeWav(folder / name);
        const auto bytes = test_support::readFileBytes(folder / name);
        ASSERT_EQ(bytes.size(), 44u + kTwoSeconds * fixtures::kSectorBytes);
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) ==
                    fixtures::readBinSectors(image, image.trackStart[row], kTwoSeconds));
    }
};

// An exFAT file system in an image file, made with mkfs.exfat and mounted
// through exfat-fuse on a loop device for as long as it lives.
class ExfatStick {
  public:
    ExfatStick() {
        const auto mkfs = findProgram("mkfs.exfat");
        const auto losetup = findProgram("losetup");
        const auto mountExfat = findProgram("mount.exfat-fuse");
        if (!mkfs || !losetup || !mountExfat || access("/dev/fuse", R_OK | W_OK) != 0 ||
            access("/dev/loop-control", R_OK | W_OK) != 0) {
            missing_ = "mkfs.exfat, losetup, mount.exfat-fuse, /dev/fuse or /dev/loop-control";
            return;
        }
        const fs::path image = folder_ / "stick.img";
        std::ofstream(image).close();
        fs::resize_file(image, 32 << 20);
        if (test_support::runChild({mkfs->string(), image.string()}).exitStatus != 0) {
            missing_ = "mkfs.exfat failed";
            return;
        }
        const auto loop =
            test_support::runChild({losetup->string(), "--find", "--show", image.string()});
        std::string device = loop.output.substr(0, loop.output.find('\n'));
        if (loop.exitStatus != 0 || device.empty()) {
            missing_ = "no free loop device: " + loop.errors;
            return;
        }
        fs::create_directory(folder_ / "mnt");
        const auto mounted =
            test_support::runChild({mountExfat->string(), device, (folder_ / "mnt").string()});
        // Detached now, the loop device stays until the exfat-fuse program
        // that holds it open ends with the mount, however this test ends.
        test_support::runChild({losetup->string(), "--detach", device});
        mounted_ = mounted.exitStatus == 0 && isMountPoint(folder_ / "mnt");
        if (!mounted_)
            missing_ = "mount.exfat-fuse failed: " + mounted.errors;
    }
    ~ExfatStick() {
        if (mounted_)
            umount2((folder_ / "mnt").c_str(), MNT_DETACH);
    }
    ExfatStick(const ExfatStick&) = delete;
    ExfatStick& operator=(const ExfatStick&) = delete;

    // Why the stick could not be mounted, empty when it is.
    const std::string& missing() const { return missing_; }
    fs::path path() const { return folder_ / "mnt"; }

  private:
    TempDir folder_;
    std::string missing_;
    bool mounted_ = false;
};

// velunor-refusing-fs over a folder of its own, mounted for as long as it
// lives.
class RefusingMount {
  public:
    RefusingMount() {
#ifdef VELUNOR_REFUSING_FS
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            missing_ = "/dev/fuse";
            return;
        }
        fs::create_directory(folder_ / "under");
        fs::create_directory(folder_ / "mnt");
        server_ = test_support::startChild(
            {VELUNOR_REFUSING_FS, (folder_ / "under").string(), (folder_ / "mnt").string()});
        // The program mounts in the foreground; the mount appears once it
        // has started serving.
        if (!test_support::waitUntil([this] { return isMountPoint(path()); }))
            missing_ = "velunor-refusing-fs did not mount";
#else
        missing_ = "velunor-refusing-fs, which needs libfuse3";
#endif
    }
    ~RefusingMount() {
        if (server_ == 0)
            return;
        // Unmounting ends the server.
        umount2(path().c_str(), MNT_DETACH);
        test_support::waitChild(server_);
    }
    RefusingMount(const RefusingMount&) = delete;
    RefusingMount& operator=(const RefusingMount&) = delete;

    const std::string& missing() const {
        return missing_;
    }
    fs::path path() const {
        return folder_ / "mnt";
    }
    // The folder the mount shows, seen from outside it.
    fs::path under() const {
        return folder_ / "under";
    }

  private:
    TempDir folder_;
    std::string missing_;
    pid_t server_ = 0;
};

using ExfatStickTest = FuseOutputFixture;
using RefusingFsTest = FuseOutputFixture;

TEST_F(ExfatStickTest, ARipGivesEveryTrackAndLeavesEarlierFilesInAnyLetterCaseAlone) {
    ExfatStick stick;
    if (!stick.missing().empty())
        GTEST_SKIP() << stick.missing();
    expectNoNoReplaceRenameAndNoLinks(stick.path());
    const fs::path music = stick.path() / "Music";
    fs::create_directory(music);
    // exFAT compares names without letter case: these two take Track01.wav
    // and Track01[1].wav.
    const auto earlier = bytesOf("an earlier rip of the first track");
    const auto earlierBracket = bytesOf("and another one");
    writeBytes(music / "track01.wav", earlier);
    writeBytes(music / "TRACK01[1].WAV", earlierBracket);
    const auto image = twoTracks();
    startWith({image.sheet});
    ripInto(music);
    ASSERT_EQ(rip({0, 1}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(music), (std::set<std::string>{"track01.wav", "TRACK01[1].WAV",
                                                     "Track01[2].wav", "Track02.wav"}));
    EXPECT_EQ(test_support::readFileBytes(music / "track01.wav"), earlier);
    EXPECT_EQ(test_support::readFileBytes(music / "TRACK01[1].WAV"), earlierBracket);
    expectTrack(music, "Track01[2].wav", image, 0);
    expectTrack(music, "Track02.wav", image, 1);
    EXPECT_FALSE(fs::exists(workDir() / "track.wav"));
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

TEST_F(ExfatStickTest, WithWorkDirOnTheStickTooTheTracksArriveWithinOneFileSystem) {
    // Temporary files on the stick as well: the move stays within exFAT,
    // where only the claim of the name can do it.
    ExfatStick stick;
    if (!stick.missing().empty())
        GTEST_SKIP() << stick.missing();
    fs::create_directory(stick.path() / "tmp");
    fs::create_directory(stick.path() / "Music");
    environment_.set("TMPDIR", (stick.path() / "tmp").string());
    writeBytes(stick.path() / "Music" / "Track02.WAV", bytesOf("earlier"));
    const auto image = twoTracks();
    startWith({image.sheet});
    ASSERT_EQ(workDir().parent_path(), stick.path() / "tmp");
    ripInto(stick.path() / "Music");
    ASSERT_EQ(rip({0, 1}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(stick.path() / "Music"),
              (std::set<std::string>{"Track01.wav", "Track02.WAV", "Track02[1].wav"}));
    EXPECT_EQ(test_support::readFileBytes(stick.path() / "Music" / "Track02.WAV"),
              bytesOf("earlier"));
    expectTrack(stick.path() / "Music", "Track01.wav", image, 0);
    expectTrack(stick.path() / "Music", "Track02[1].wav", image, 1);
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

TEST_F(RefusingFsTest, ARipGivesEveryTrackAndLeavesAnEarlierFileAlone) {
    RefusingMount mount;
    if (!mount.missing().empty())
        GTEST_SKIP() << mount.missing();
    expectNoNoReplaceRenameAndNoLinks(mount.path());
    const auto earlier = bytesOf("an earlier rip of the first track");
    writeBytes(mount.path() / "Track01.wav", earlier);
    const auto image = twoTracks();
    startWith({image.sheet});
    ripInto(mount.path());
    ASSERT_EQ(rip({0, 1}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    // Seen through the mount and in the folder under it alike.
    for (const fs::path& folder : {mount.path(), mount.under()}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(filesIn(folder),
                  (std::set<std::string>{"Track01.wav", "Track01[1].wav", "Track02.wav"}));
        EXPECT_EQ(test_support::readFileBytes(folder / "Track01.wav"), earlier);
        expectTrack(folder, "Track01[1].wav", image, 0);
        expectTrack(folder, "Track02.wav", image, 1);
    }
    EXPECT_FALSE(fs::exists(workDir() / "track.wav"));
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

} // namespace
} // namespace velunor::pipeline

int main(int argc, char** argv) {
    if (!velunor::pipeline::enterPrivateMountNamespace("fuse_output_tests"))
        return 77;
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const auto& tests = *::testing::UnitTest::GetInstance();
    // Nothing could be mounted here: skipped as a whole.
    if (status == 0 && tests.successful_test_count() == 0 && tests.skipped_test_count() > 0)
        return 77;
    return status;
}
