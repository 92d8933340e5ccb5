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

// WorkDir turns read-only while the second track is extracted (a file
// system remounted read-only after an error does this): the extractor
// finishes into the file it has open, but nothing new can be made there,
// neither the encoder's batch file nor its output, nor the third track. The
// run goes on to its end without waiting for an encoder that never runs, and
// no file but the first track's reaches the output folder.
TEST_F(MountFaultTest, AWorkingFolderMadeReadOnlyDuringARunCostsTheTracksAfter) {
    for (const char* format :
         {"FLAC - Free Lossless Audio Codec", "OPUS - Opus Audio Codec", "MP3 - Mpeg Layer3"}) {
        SCOPED_TRACE(format);
        const std::string first = std::string("Track01") + base::formatOfBoxText(format)->extension;
        TempDir output;
        const auto image = shortLongShort();
        startWith({image.sheet});
        ripInto(output.path());
        const fs::path work = workDir();
        bool readOnly = false;
        {
            std::atomic<pid_t> busy = 0;
            Intrusion intrusion(
                [&] {
                    if (!fs::exists(output / first))
                        return false;
                    busy = holdStill("akrip32.exe", work);
                    return busy != 0;
                },
                [&] {
                    // A read-only mount of WorkDir over itself: what is open
                    // stays writable, every new name is refused.
                    readOnly = mount(work.c_str(), work.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                               mount(nullptr, work.c_str(), nullptr,
                                     MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
                    kill(busy, SIGCONT);
                });
            rip({0, 1, 2}, format);
            EXPECT_TRUE(intrusion.done());
        }
        EXPECT_TRUE(readOnly);
        EXPECT_EQ(filesIn(output.path()), std::set<std::string>{first});
        expectOnlyWholeFiles(output.path());
        EXPECT_TRUE(noProcessWorkingIn(work));
        umount2(work.c_str(), MNT_DETACH);
        EXPECT_FALSE(fs::exists(work / base::formatOfBoxText(format)->outputFile));
        EXPECT_FALSE(fs::exists(shutDownProgram()));
    }
}

// WorkDir on a file system with room for the payload and the short tracks
// but not for all the long track needs: whichever program runs out of
// space, the extractor or the encoder, the long track ends without a file.
// The test pattern's ten seconds take about 250 KiB as FLAC and 310 KiB as
// Opus at 128 kbit/s, more than the room left beside the long WAV.
TEST_F(MountFaultTest, AFullWorkingFileSystemCostsOnlyTheTrackThatDoesNotFit) {
    struct Case {
        const char* name;
        const char* format;
        std::uintmax_t roomBeyondPayload;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"the extractor runs out of space",
         "MP3 - Mpeg Layer3",
         640 * 1024,
         {"Track01.mp3", "Track03.mp3"}},
        {"the encoder runs out of space",
         "MP3 - Mpeg Layer3",
         10 * 75 * 2352 + 96 * 1024,
         {"Track01.mp3", "Track03.mp3"}},
        {"the lossless encoder runs out of space",
         "FLAC - Free Lossless Audio Codec",
         10 * 75 * 2352 + 96 * 1024,
         {"Track01.flac", "Track03.flac"}},
        {"the Opus encoder runs out of space",
         "OPUS - Opus Audio Codec",
         10 * 75 * 2352 + 96 * 1024,
         {"Track01.opus", "Track03.opus"}},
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
        rip({0, 1, 2}, c.format);
        EXPECT_EQ(filesIn(output.path()), c.files);
        expectOnlyWholeFiles(output.path());
        EXPECT_FALSE(fs::exists(workDir() / "track.wav"));
        EXPECT_FALSE(fs::exists(workDir() / base::formatOfBoxText(c.format)->outputFile));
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
