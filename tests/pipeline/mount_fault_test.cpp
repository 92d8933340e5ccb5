// Faults that need file systems of their own: a full output folder, one made
// read-only in the middle of a run, a full temporary directory under
// WorkDir, and a temporary directory mounted noexec. Each gets a small tmpfs.
//
// The program enters a mount namespace of its own before anything else, so
// every mount made here, and every process started, sees those file systems
// and nothing outside does; they go when the program ends, however it ends.
// Where that is not permitted (not root, or no CAP_SYS_ADMIN), the whole
// program is skipped with status 77.
#include "platform/os/process_lookup.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/fault_fixture.h"

#include <csignal>
#include <sys/mount.h>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;

// A tmpfs mounted over a folder of its own for as long as it lives.
class TmpfsMount {
  public:
    TmpfsMount(const std::string& options, unsigned long flags = 0) {
        mounted_ = mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_)
            umount2(folder_.path().c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const fs::path& path() const { return folder_.path(); }
    fs::path operator/(const std::string& name) const { return folder_ / name; }
    bool makeReadOnly() const {
        return mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
    }

  private:
    TempDir folder_;
    bool mounted_ = false;
};

std::uintmax_t bytesUnder(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

class MountFaultTest : public FaultFixture {
  protected:
    // Two short tracks around one of ten seconds (1.7 MiB as WAV).
    fixtures::DiscImage shortLongShort() {
        return fixtures::writeDiscImage(
            discs_ / "disc.cue",
            DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{10 * 75}, TrackSpec{kTwoSeconds}}});
    }

    // What WorkDir holds right after start-up: the payload.
    std::uintmax_t payloadBytes() {
        startWith({});
        const auto bytes = bytesUnder(workDir());
        shutDownProgram();
        return bytes;
    }
};

TEST_F(MountFaultTest, AFullOutputFileSystemCostsOnlyTheTrackThatDoesNotFit) {
    // Room for the two short tracks (345 KiB each as WAV), not the long one.
    TmpfsMount output("size=1m");
    ASSERT_TRUE(output.mounted());
    const auto image = shortLongShort();
    startWith({image.sheet});
    ripInto(output.path());
    rip({0, 1, 2}, "WAV - Wave");
    // No file half copied, under its own name or a temporary one.
    EXPECT_EQ(filesIn(output.path()), (std::set<std::string>{"Track01.wav", "Track03.wav"}));
    expectOnlyWholeFiles(output.path());
    EXPECT_TRUE(noProcessWorkingIn(workDir()));
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

TEST_F(MountFaultTest, AnOutputFolderMadeReadOnlyDuringARunKeepsTheTracksBefore) {
    TmpfsMount output("size=64m");
    ASSERT_TRUE(output.mounted());
    const auto image = fixtures::writeDiscImage(
        discs_ / "disc.cue",
        DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{kLongSeconds * 75}, TrackSpec{kTwoSeconds}}});
    startWith({image.sheet});
    ripInto(output.path());
    const fs::path work = workDir();
    {
        // The second track's extractor is held still while the folder
        // becomes read-only.
        std::atomic<pid_t> busy = 0;
        Intrusion intrusion(
            [&] {
                if (!fs::exists(output / "Track01.mp3"))
                    return false;
                busy = holdStill("akrip32.exe", work);
                return busy != 0;
            },
            [&] {
                EXPECT_TRUE(output.makeReadOnly());
                kill(busy, SIGCONT);
            });
        rip({0, 1, 2}, "MP3 - Mpeg Layer3");
        EXPECT_TRUE(intrusion.done());
    }
    EXPECT_EQ(filesIn(output.path()), std::set<std::string>{"Track01.mp3"});
    expectOnlyWholeFiles(output.path());
    EXPECT_FALSE(fs::exists(work / "track.wav"));
    EXPECT_TRUE(noProcessWorkingIn(work));
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

// WorkDir on a file system with room for the payload and the short tracks
// but not for all the long track needs: whichever program runs out of
// space, the extractor or LAME, the long track ends without a file.
TEST_F(MountFaultTest, AFullWorkingFileSystemCostsOnlyTheTrackThatDoesNotFit) {
    struct Case {
        const char* name;
        std::uintmax_t roomBeyondPayload;
    };
    const Case cases[] = {
        {"the extractor runs out of space", 640 * 1024},
        {"the encoder runs out of space", 10 * 75 * 2352 + 96 * 1024},
    };
    const auto payload = payloadBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output folder and the mount point lie in the test's own
        // temporary directory; only WorkDir goes on the small file system.
        environment_.set("TMPDIR", tmp_.path().string());
        TempDir output;
        TmpfsMount temporary("size=" + std::to_string(payload + c.roomBeyondPayload) +
                             ",mode=0700");
        ASSERT_TRUE(temporary.mounted());
        environment_.set("TMPDIR", temporary.path().string());
        const auto image = shortLongShort();
        startWith({image.sheet});
        ripInto(output.path());
        ASSERT_EQ(workDir().parent_path(), temporary.path());
        rip({0, 1, 2}, "MP3 - Mpeg Layer3");
        EXPECT_EQ(filesIn(output.path()), (std::set<std::string>{"Track01.mp3", "Track03.mp3"}));
        expectOnlyWholeFiles(output.path());
        EXPECT_FALSE(fs::exists(workDir() / "track.wav"));
        EXPECT_FALSE(fs::exists(workDir() / "track.mp3"));
        EXPECT_TRUE(noProcessWorkingIn(workDir()));
        EXPECT_FALSE(fs::exists(shutDownProgram()));
    }
}

TEST_F(MountFaultTest, ANoexecTemporaryDirectoryGivesWayToXdgRuntimeDir) {
    TmpfsMount temporary("size=64m,mode=0700", MS_NOEXEC);
    ASSERT_TRUE(temporary.mounted());
    TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    environment_.set("TMPDIR", temporary.path().string());
    environment_.set("XDG_RUNTIME_DIR", runtime.path().string());
    const auto image = shortLongShort();
    startWith({image.sheet});
    EXPECT_EQ(workDir().parent_path(), runtime.path());
    rip({0, 2}, "MP3 - Mpeg Layer3");
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.mp3", "Track03.mp3"}));
    expectOnlyWholeFiles(out_.path());
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

TEST_F(MountFaultTest, ANoexecTemporaryDirectoryWithNowhereElseToGoMakesNoFileAndNoHang) {
    TmpfsMount temporary("size=64m,mode=0700", MS_NOEXEC);
    ASSERT_TRUE(temporary.mounted());
    environment_.set("TMPDIR", temporary.path().string());
    environment_.set("XDG_RUNTIME_DIR", std::nullopt);
    const auto image = shortLongShort();
    startWith({image.sheet});
    ASSERT_EQ(workDir().parent_path(), temporary.path());
    // Nothing in WorkDir can run: every track ends without a file.
    for (const char* format : {"WAV - Wave", "MP3 - Mpeg Layer3"}) {
        SCOPED_TRACE(format);
        rip({0, 2}, format);
        EXPECT_TRUE(filesIn(out_.path()).empty());
        EXPECT_TRUE(noProcessWorkingIn(workDir()));
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

} // namespace
} // namespace velunor::pipeline

int main(int argc, char** argv) {
    if (!velunor::pipeline::enterPrivateMountNamespace("mount_fault_tests"))
        return 77;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
