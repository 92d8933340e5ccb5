// Bad discs, faults during a run, and cancels at random moments, all through
// whole rips as Start runs them. Whatever goes wrong, the program goes on, a
// track that cannot be made has no file, nothing partial reaches the output
// folder, no process of ours outlives its job, and WorkDir goes at shutdown.
#include "platform/os/process_lookup.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/fault_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>

namespace velunor::pipeline {
namespace {

class FaultTest : public FaultFixture {};

using fixtures::DiscSpec;
using fixtures::ImageFormat;
using fixtures::TrackKind;
using fixtures::TrackSpec;

// Each bad disc is ripped to WAV in whole; what the tracks that can be read
// give is complete, the rest have no file.
TEST_F(FaultTest, BadDiscsGiveWholeFilesOrNoneAndTheProgramGoesOn) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& folder)> makeDisc;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"garbage cue sheet",
         [](const fs::path& folder) {
             std::ofstream(folder / "disc.cue") << "TRACK TRACK FILE \"\n\x01\x02 INDEX 99 xx:yy\n";
             return folder / "disc.cue";
         },
         {}},
        {"cue sheet naming a missing bin",
         [](const fs::path& folder) {
             const auto image = fixtures::writeDiscImage(
                 folder / "disc.cue", DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{kTwoSeconds}}});
             fs::remove(image.bin);
             return image.sheet;
         },
         {}},
        {"bin shorter than its table of contents",
         [](const fs::path& folder) {
             DiscSpec spec{{TrackSpec{kTwoSeconds}, TrackSpec{kTwoSeconds}, TrackSpec{kTwoSeconds}},
                           ImageFormat::Toc};
             spec.truncateToSectors = kTwoSeconds + 40;
             return fixtures::writeDiscImage(folder / "disc.toc", spec).sheet;
         },
         {"Track01.wav"}},
        {"no audio track",
         [](const fs::path& folder) {
             return fixtures::writeDiscImage(folder / "disc.cue",
                                             DiscSpec{{TrackSpec{kTwoSeconds, 0, TrackKind::Data}}})
                 .sheet;
         },
         {}},
        {"99 tracks",
         [](const fs::path& folder) {
             return fixtures::writeDiscImage(folder / "disc.cue", DiscSpec{std::vector<TrackSpec>(
                                                                      99, TrackSpec{kTwoSeconds})})
                 .sheet;
         },
         {"Track01.wav", "Track02.wav", "Track98.wav", "Track99.wav"}},
        {"a track of one sector",
         [](const fs::path& folder) {
             return fixtures::writeDiscImage(
                        folder / "disc.cue",
                        DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{1}, TrackSpec{kTwoSeconds}}})
                 .sheet;
         },
         {"Track01.wav", "Track02.wav", "Track03.wav"}},
        {"data track first",
         [](const fs::path& folder) {
             return fixtures::writeDiscImage(
                        folder / "disc.cue",
                        DiscSpec{{TrackSpec{kTwoSeconds, 0, TrackKind::Data},
                                  TrackSpec{kTwoSeconds}, TrackSpec{kTwoSeconds}}})
                 .sheet;
         },
         // The list shows the two audio tracks as rows 0 and 1; each row
         // rips the track its entry names, so the files take the disc's
         // numbers.
         {"Track02.wav", "Track03.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        TempDir output;
        startWith({c.makeDisc(folder.path())});
        driver_.chooseFolder = [&](std::string_view, const fs::path&) {
            return std::optional<fs::path>(output.path());
        };
        std::vector<int> rows = allRows();
        if (rows.size() == 99)
            rows = {0, 1, 97, 98};
        rip(rows, "WAV - Wave");
        EXPECT_EQ(filesIn(output.path()), c.files);
        for (const auto& name : filesIn(output.path()))
            expectWholeWav(output / name);
        EXPECT_FALSE(fs::exists(workDir() / "track.wav"));
        EXPECT_TRUE(noProcessWorkingIn(workDir()));
        EXPECT_FALSE(fs::exists(shutDownProgram()));
    }
}

// A disc of three tracks, the second long enough to be caught at work.
fixtures::DiscImage threeTracks(const fs::path& sheet) {
    return fixtures::writeDiscImage(
        sheet,
        DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{kLongSeconds * 75}, TrackSpec{kTwoSeconds}}});
}

// The disc goes away as an ejected one does: what was on it can no longer be
// read, even by a reader that has the image open already.
void ejectDisc(const fixtures::DiscImage& image) {
    fs::resize_file(image.bin, 0);
}

TEST_F(FaultTest, FaultsDuringARunCostOnlyTheTracksTheyHit) {
    struct Case {
        const char* name;
        const char* format;
        const char* firstFile;   // there before the fault strikes
        const char* busyProgram; // what runs for the second track when it strikes
        const char* busyFile;    // in WorkDir, already written to by then (or none)
        std::function<void(const fixtures::DiscImage&, const fs::path& work, const fs::path& out)>
            fault;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"disc ejected during extraction",
         "MP3 - Mpeg Layer3",
         "Track01.mp3",
         "akrip32.exe",
         "track.wav",
         [](const fixtures::DiscImage& image, const fs::path&, const fs::path&) {
             ejectDisc(image);
         },
         {"Track01.mp3"}},
        {"disc ejected during encoding",
         "MP3 - Mpeg Layer3",
         "Track01.mp3",
         "lame.exe",
         "track.mp3",
         [](const fixtures::DiscImage& image, const fs::path&, const fs::path&) {
             ejectDisc(image);
         },
         {"Track01.mp3", "Track02.mp3"}},
        {"extractor killed from outside",
         "WAV - Wave",
         "Track01.wav",
         "akrip32.exe",
         "track.wav",
         [](const fixtures::DiscImage&, const fs::path& work, const fs::path&) {
             kill(platform::FindProcessByName("akrip32.exe", work), SIGKILL);
         },
         {"Track01.wav", "Track03.wav"}},
        {"encoder killed from outside",
         "AAC - Advanced Audio Coding",
         "Track01.aac",
         "faac.exe",
         "track.aac",
         [](const fixtures::DiscImage&, const fs::path& work, const fs::path&) {
             kill(platform::FindProcessByName("faac.exe", work), SIGKILL);
         },
         {"Track01.aac", "Track03.aac"}},
        {"lossless encoder killed from outside",
         "FLAC - Free Lossless Audio Codec",
         "Track01.flac",
         "flac.exe",
         "track.flac",
         [](const fixtures::DiscImage&, const fs::path& work, const fs::path&) {
             kill(platform::FindProcessByName("flac.exe", work), SIGKILL);
         },
         {"Track01.flac", "Track03.flac"}},
        // An Ogg stream stopped half way still opens in players; it must not
        // pass for the track either.
        {"Opus encoder crashes",
         "OPUS - Opus Audio Codec",
         "Track01.opus",
         "opusenc.exe",
         "track.opus",
         [](const fixtures::DiscImage&, const fs::path& work, const fs::path&) {
             kill(platform::FindProcessByName("opusenc.exe", work), SIGSEGV);
         },
         {"Track01.opus", "Track03.opus"}},
        // Half an MP3 lies in WorkDir when LAME dies; it must not pass for
        // the track.
        {"encoder crashes",
         "MP3 - Mpeg Layer3",
         "Track01.mp3",
         "lame.exe",
         "track.mp3",
         [](const fixtures::DiscImage&, const fs::path& work, const fs::path&) {
             kill(platform::FindProcessByName("lame.exe", work), SIGSEGV);
         },
         {"Track01.mp3", "Track03.mp3"}},
        {"output folder removed",
         "WAV - Wave",
         "Track01.wav",
         "akrip32.exe",
         nullptr,
         [](const fixtures::DiscImage&, const fs::path&, const fs::path& out) {
             fs::remove_all(out);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        TempDir parent;
        const fs::path output = parent / "out";
        fs::create_directory(output);
        const auto image = threeTracks(folder / "disc.cue");
        startWith({image.sheet});
        driver_.chooseFolder = [&](std::string_view, const fs::path&) {
            return std::optional<fs::path>(output);
        };
        const fs::path work = workDir();
        {
            // The busy program is held still while the fault strikes, so it
            // surely strikes in the middle of the second track.
            std::atomic<pid_t> busy = 0;
            Intrusion intrusion(
                [&] {
                    // Once the second track has its file, what runs is the
                    // third track's.
                    if (!fs::exists(output / c.firstFile) ||
                        fs::exists(output /
                                   ("Track02" + fs::path(c.firstFile).extension().string())))
                        return false;
                    if (c.busyFile) {
                        std::error_code noFile;
                        const auto bytes = fs::file_size(work / c.busyFile, noFile);
                        if (noFile || bytes == 0)
                            return false;
                    }
                    busy = holdStill(c.busyProgram, work);
                    return busy != 0;
                },
                [&] {
                    c.fault(image, work, output);
                    kill(busy, SIGCONT);
                });
            rip({0, 1, 2}, c.format);
            EXPECT_TRUE(intrusion.done());
        }
        // A removed output folder is not made again.
        EXPECT_EQ(fs::exists(output) ? filesIn(output) : std::set<std::string>{}, c.files);
        if (fs::exists(output))
            expectOnlyWholeFiles(output, {{"Track02", double{kLongSeconds}}});
        EXPECT_FALSE(fs::exists(work / "track.wav"));
        EXPECT_TRUE(noProcessWorkingIn(work));
        EXPECT_FALSE(fs::exists(shutDownProgram()));
    }
}

TEST_F(FaultTest, AnEncoderMissingFromWorkDirLeavesItsTracksWithoutFiles) {
    struct Case {
        const char* encoder; // removed from WorkDir
        const char* format;  // whose tracks then get no file
        const char* other;   // a format whose encoder is still there
        const char* otherFile;
    };
    const Case cases[] = {
        {"lame.exe", "MP3 - Mpeg Layer3", "MPC - Musepack", "Track01.mpc"},
        {"flac.exe", "FLAC - Free Lossless Audio Codec", "OPUS - Opus Audio Codec", "Track01.opus"},
        {"opusenc.exe", "OPUS - Opus Audio Codec", "FLAC - Free Lossless Audio Codec",
         "Track01.flac"},
    };
    const auto image = threeTracks(discs_ / "disc.cue");
    // The batch interpreter looks in WorkDir, then on the search path, as cmd
    // does; this machine's own encoders must not stand in.
    TempDir emptyPath;
    environment_.set("PATH", emptyPath.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        TempDir output;
        startWith({image.sheet});
        ripInto(output.path());
        ASSERT_TRUE(fs::remove(workDir() / c.encoder));
        rip({0, 2}, c.format);
        EXPECT_TRUE(filesIn(output.path()).empty());
        EXPECT_FALSE(fs::exists(workDir() / "track.wav"));
        EXPECT_TRUE(noProcessWorkingIn(workDir()));
        // The other encoders are still there.
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        rip({0}, c.other);
        EXPECT_EQ(filesIn(output.path()), (std::set<std::string>{c.otherFile}));
        EXPECT_FALSE(fs::exists(shutDownProgram()));
    }
}

TEST_F(FaultTest, AFullDiskUnderTheExtractorLeavesTheTrackWithoutFile) {
    const auto image = threeTracks(discs_ / "disc.cue");
    startWith({image.sheet});
    // The extractor opens track.wav without removing it first; through the
    // link every write it makes fails as on a full disk.
    fs::create_symlink("/dev/full", workDir() / "track.wav");
    rip({0}, "WAV - Wave");
    EXPECT_TRUE(filesIn(out_.path()).empty());
    EXPECT_FALSE(fs::is_symlink(workDir() / "track.wav"));
    ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    rip({2}, "WAV - Wave");
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track03.wav"}));
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

// A hundred cancels, about a second each; VELUNOR_CANCEL_COUNT asks for
// another number by hand.
int cancelCount() {
    const char* text = std::getenv("VELUNOR_CANCEL_COUNT");
    const int count = text ? std::atoi(text) : 0;
    return count > 0 ? count : 100;
}

TEST_F(FaultTest, CancelsAtRandomMomentsLeaveOnlyWholeFilesAndNoProcess) {
    const auto image = fixtures::writeDiscImage(
        discs_ / "disc.cue", DiscSpec{std::vector<TrackSpec>(3, TrackSpec{kTwoSeconds})});
    startWith({image.sheet});
    const fs::path work = workDir();
    const char* const formats[] = {"WAV - Wave",
                                   "MP3 - Mpeg Layer3",
                                   "AAC - Advanced Audio Coding",
                                   "MPC - Musepack",
                                   "FLAC - Free Lossless Audio Codec",
                                   "OPUS - Opus Audio Codec"};
    // A fixed seed: a failure shows again on the next run.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> delays(0, 1200);
    for (int i = 0; i < cancelCount(); ++i) {
        const char* format = formats[i % std::size(formats)];
        const auto delay = std::chrono::milliseconds(delays(random));
        SCOPED_TRACE(std::string(format) + " cancelled after " + std::to_string(delay.count()) +
                     " ms");
        TempDir output;
        driver_.chooseFolder = [&](std::string_view, const fs::path&) {
            return std::optional<fs::path>(output.path());
        };
        {
            const auto started = std::chrono::steady_clock::now();
            CloseBoxPresser presser(
                [&] { return std::chrono::steady_clock::now() - started >= delay; });
            rip({0, 1, 2}, format);
        }
        EXPECT_TRUE(noProcessWorkingIn(work));
        expectOnlyWholeFiles(output.path());
        EXPECT_FALSE(fs::exists(work / "track.wav"));
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

TEST_F(FaultTest, ACancelInOneCopyNeverEndsTheOthersEncoder) {
    const auto image = threeTracks(discs_ / "disc.cue");
    startWith({image.sheet});
    const fs::path work = workDir();
    // A second copy's start-up makes a WorkDir of its own, where its encoder
    // is at work.
    app::App other;
    other.startUp();
    const fs::path otherWork = other.state().WorkDir;
    ASSERT_NE(otherWork, work);
    fs::copy_file("/bin/sleep", otherWork / "lame.exe", fs::copy_options::overwrite_existing);
    test_support::ChildOptions options;
    options.workingDirectory = otherWork;
    const pid_t otherEncoder =
        test_support::startChild({(otherWork / "lame.exe").string(), "60"}, options);

    CloseBoxPresser presser(
        [&] { return fs::exists(out_ / "Track01.mp3") && holdStill("lame.exe", work) != 0; });
    rip({0, 1, 2}, "MP3 - Mpeg Layer3");
    EXPECT_TRUE(presser.pressed());
    EXPECT_TRUE(noProcessWorkingIn(work));
    EXPECT_EQ(platform::FindProcessByName("lame.exe", otherWork), otherEncoder);
    EXPECT_EQ(processesWorkingIn(otherWork), std::vector<pid_t>{otherEncoder});
    EXPECT_EQ(kill(otherEncoder, 0), 0);
    kill(otherEncoder, SIGKILL);
    test_support::waitChild(otherEncoder);
    other.shutDown();
    EXPECT_FALSE(fs::exists(otherWork));
    EXPECT_FALSE(fs::exists(shutDownProgram()));
}

} // namespace
} // namespace velunor::pipeline
