// Whole rips as Start runs them: the real main window and progress windows
// offscreen, the real payload in a real WorkDir, generated disc images read
// by the real extractor, and the real encoders run through conv.bat.
#include "base/texts.h"
#include "pipeline/output_naming.h"
#include "platform/os/process_lookup.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/process_watch.h"
#include "tests/support/tag_readers.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;

constexpr std::uint32_t kTwoSeconds = 150;

using RipRunTest = RipFixture;

fixtures::DiscImage twelveTracks(const fs::path& sheet) {
    return fixtures::writeDiscImage(sheet,
                                    DiscSpec{std::vector<TrackSpec>(12, TrackSpec{kTwoSeconds})});
}

TEST_F(RipRunTest, WavFilesHoldTheDiscsSectorsAndTheWindowIsRebuiltAsItWas) {
    const auto image = twelveTracks(discs_ / "disc.cue");
    startWith({image.sheet});
    ASSERT_EQ(rip({0, 2, 9}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(out_.path()),
              (std::set<std::string>{"Track01.wav", "Track03.wav", "Track10.wav"}));
    for (int row : {0, 2, 9}) {
        const auto bytes =
            test_support::readFileBytes(out_ / ("Track" + trackNumberText(row + 1) + ".wav"));
        ASSERT_EQ(bytes.size(), 44u + kTwoSeconds * 2352) << row;
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) ==
                    fixtures::readBinSectors(image, image.trackStart[row], kTwoSeconds))
            << row;
    }
    EXPECT_EQ(foldersAsked_, 1);
    EXPECT_EQ(window_->state.LastDrive, "D:\\");
    EXPECT_EQ(window_->state.LastFormat, "WAV - Wave");
    EXPECT_EQ(window_->state.LastBitRate, "128");
    EXPECT_FALSE(fs::exists(workDir() / "track.wav"));

    ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    EXPECT_EQ(gui::controlText(app::kMainWindow, app::kFormatBox), "WAV - Wave");
    EXPECT_EQ(gui::controlText(app::kMainWindow, app::kDriveBox), "D:");
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(gui::listRowState(app::kMainWindow, app::kTrackList, row), gui::kListRowFile);
}

TEST_F(RipRunTest, CompressedFormatsDecodeWithTheTracksDuration) {
    const auto image = twelveTracks(discs_ / "disc.cue");
    startWith({image.sheet});
    struct Case {
        const char* format;
        std::vector<int> rows;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"MP3 - Mpeg Layer3", {0, 2, 9}, {"Track01.mp3", "Track03.mp3", "Track10.mp3"}},
        {"AAC - Advanced Audio Coding", {1}, {"Track02.aac"}},
        {"MPC - Musepack", {11}, {"Track12.mpc"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(rip(c.rows, c.format, "192"), app::AfterStartRip::Rebuild) << c.format;
        for (const auto& file : c.files) {
            ASSERT_TRUE(fs::exists(out_ / file)) << file;
            EXPECT_NEAR(decodedDuration(out_ / file), 2.0, 0.12) << file;
        }
        // The encoders leave nothing behind in WorkDir.
        for (const char* leftover : {"track.wav", "conv.bat", "end.tmp"})
            EXPECT_FALSE(fs::exists(workDir() / leftover)) << c.format << " " << leftover;
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
    EXPECT_EQ(filesIn(out_.path()).size(), 5u);
}

// FLAC is lossless: the reference decoder and ffmpeg both give back the
// disc's own sectors, every byte of them.
TEST_F(RipRunTest, FlacFilesDecodeToTheDiscsSectorsByteForByte) {
    const auto image = twelveTracks(discs_ / "disc.cue");
    startWith({image.sheet});
    ASSERT_EQ(rip({0, 4, 11}, "FLAC - Free Lossless Audio Codec"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(out_.path()),
              (std::set<std::string>{"Track01.flac", "Track05.flac", "Track12.flac"}));
    for (int row : {0, 4, 11}) {
        const fs::path file = out_ / ("Track" + trackNumberText(row + 1) + ".flac");
        const auto sectors = fixtures::readBinSectors(image, image.trackStart[row], kTwoSeconds);
        const std::string expected(sectors.begin(), sectors.end());
        const auto flac = test_support::runChild(
            {"/usr/bin/flac", "--silent", "--decode", "--stdout", "--force-raw-format",
             "--endian=little", "--sign=signed", file.string()});
        ASSERT_EQ(flac.exitStatus, 0) << flac.errors;
        EXPECT_TRUE(flac.output == expected) << file << ": flac -d gave " << flac.output.size();
        const std::string ffmpeg = test_support::decodedPcm(file);
        EXPECT_TRUE(ffmpeg == expected) << file << ": ffmpeg gave " << ffmpeg.size();
    }
    for (const char* leftover : {"track.wav", "track.flac", "conv.bat", "end.tmp"})
        EXPECT_FALSE(fs::exists(workDir() / leftover)) << leftover;
    EXPECT_EQ(window_->state.LastFormat, "FLAC - Free Lossless Audio Codec");
}

// Opus encodes at 48 kHz and marks how many samples its decoder skips at
// the start (pre-skip) and where the last page ends: decoded, each file is
// the track's length, 96000 samples for two seconds, and its size follows
// the bit rate chosen. Tones, since Opus spends far more than the rate
// chosen on the noise of the test pattern.
TEST_F(RipRunTest, OpusFilesHaveTheTracksLengthAndTheChosenBitRate) {
    DiscSpec spec{{TrackSpec{kTwoSeconds}, TrackSpec{kTwoSeconds * 2}}};
    spec.content = fixtures::Content::Tone;
    const auto image = fixtures::writeDiscImage(discs_ / "disc.cue", spec);
    startWith({image.sheet});
    struct Case {
        const char* bitRate;
        int row;
        double seconds;
    };
    const Case cases[] = {{"64", 0, 2.0}, {"128", 1, 4.0}, {"256", 0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitRate);
        TempDir output;
        driver_.chooseFolder = [&](std::string_view, const fs::path&) {
            return std::optional<fs::path>(output.path());
        };
        ASSERT_EQ(rip({c.row}, "OPUS - Opus Audio Codec", c.bitRate), app::AfterStartRip::Rebuild);
        const fs::path file = output / ("Track0" + std::to_string(c.row + 1) + ".opus");
        ASSERT_TRUE(fs::exists(file));
        const auto samples48k =
            test_support::runChild({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-f",
                                    "s16le", "-ac", "2", "-ar", "48000", "-"});
        ASSERT_EQ(samples48k.exitStatus, 0) << samples48k.errors;
        EXPECT_EQ(samples48k.output.size() / 4, static_cast<std::size_t>(c.seconds * 48000));
        EXPECT_NEAR(decodedDuration(file), c.seconds, 0.001);
        const double kbits = static_cast<double>(fs::file_size(file)) * 8 / c.seconds / 1000;
        EXPECT_NEAR(kbits, std::stod(c.bitRate), std::stod(c.bitRate) * 0.15);
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
    for (const char* leftover : {"track.wav", "track.opus", "conv.bat", "end.tmp"})
        EXPECT_FALSE(fs::exists(workDir() / leftover)) << leftover;
}

// On a disc whose first track holds data the list starts at Track02.cda;
// its first row used to rip the data track as Track01.wav.
TEST_F(RipRunTest, MixedModeRowsRipTheTracksTheirEntriesName) {
    const auto image = fixtures::writeDiscImage(
        discs_ / "mixed.cue", DiscSpec{{TrackSpec{300, 0, fixtures::TrackKind::Data},
                                        TrackSpec{3 * 75}, TrackSpec{5 * 75}, TrackSpec{7 * 75}}});
    startWith({image.sheet});
    ASSERT_EQ(gui::listRowText(app::kMainWindow, app::kTrackList, 0, 0), "Track02.cda");
    ASSERT_EQ(rip({0, 2}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track02.wav", "Track04.wav"}));
    for (int track : {2, 4}) {
        const auto bytes =
            test_support::readFileBytes(out_ / ("Track" + trackNumberText(track) + ".wav"));
        const std::uint32_t sectors = image.spec.tracks[track - 1].sectors;
        ASSERT_EQ(bytes.size(), 44u + sectors * 2352) << track;
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) ==
                    fixtures::readBinSectors(image, image.trackStart[track - 1], sectors))
            << track;
    }
    // The probe measured track 4 (7 s), not the list's third track.
    EXPECT_EQ(program_->drives().ProbedTrackLength, 7);

    ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    ASSERT_EQ(rip({1}, "MP3 - Mpeg Layer3"), app::AfterStartRip::Rebuild);
    ASSERT_TRUE(fs::exists(out_ / "Track03.mp3"));
    EXPECT_NEAR(decodedDuration(out_ / "Track03.mp3"), 5.0, 0.12);
}

TEST_F(RipRunTest, TakenNamesGetTheNextBracketAndAreNeverReplaced) {
    const auto image = twelveTracks(discs_ / "disc.cue");
    startWith({image.sheet});
    std::ofstream(out_ / "Track01.wav") << "first";
    std::ofstream(out_ / "Track01[1].wav") << "second";
    std::ofstream(out_ / "Track02.wav") << "unreadable";
    chmod((out_ / "Track02.wav").c_str(), 0);
    ASSERT_EQ(rip({0, 1}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(fs::file_size(out_ / "Track01[2].wav"), 44u + kTwoSeconds * 2352);
    EXPECT_EQ(fs::file_size(out_ / "Track02[1].wav"), 44u + kTwoSeconds * 2352);
    EXPECT_EQ(fs::file_size(out_ / "Track01.wav"), 5u);
    EXPECT_EQ(fs::file_size(out_ / "Track02.wav"), 10u);
}

TEST_F(RipRunTest, CancelDuringExtractionKeepsEarlierTracksAndLeavesNothingElse) {
    // The second track is long, and its extractor is held still once it has
    // begun, so the close box surely arrives during the extraction.
    const auto image = fixtures::writeDiscImage(
        discs_ / "disc.cue",
        DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{20 * 75}, TrackSpec{kTwoSeconds}}});
    startWith({image.sheet});
    const fs::path work = workDir();
    CloseBoxPresser presser(
        [&] { return fs::exists(out_ / "Track01.mp3") && holdStill("akrip32.exe", work) != 0; });
    EXPECT_EQ(rip({0, 1, 2}, "MP3 - Mpeg Layer3"), app::AfterStartRip::Rebuild);
    EXPECT_TRUE(presser.pressed());
    ASSERT_TRUE(presser.look());
    EXPECT_EQ(presser.look()->title, base::progressTitle(base::kEnglish, 2, "MP3"));
    EXPECT_EQ(presser.look()->clientWidth, 260);
    EXPECT_EQ(presser.look()->clientHeight, 85);
    EXPECT_TRUE(presser.look()->toolWindow);
    EXPECT_TRUE(presser.look()->visible);
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.mp3"}));
    EXPECT_FALSE(fs::exists(work / "track.wav"));
    EXPECT_FALSE(fs::exists(work / "conv.bat")) << "no encoder ran for the cancelled track";
    EXPECT_EQ(platform::FindProcessByName("akrip32.exe", work), 0);
    EXPECT_EQ(window_->state.AbortFlag, 0);
    EXPECT_EQ(window_->state.LastFormat, "MP3 - Mpeg Layer3");
}

TEST_F(RipRunTest, CancelDuringEncodingEndsOnlyOurEncoder) {
    const auto image = fixtures::writeDiscImage(
        discs_ / "disc.cue",
        DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{60 * 75}, TrackSpec{kTwoSeconds}}});
    startWith({image.sheet});
    const fs::path work = workDir();
    // Another program's process of the same name, outside WorkDir.
    TempDir elsewhere;
    fs::copy_file("/bin/sleep", elsewhere / "lame.exe");
    const pid_t stranger = test_support::startChild({(elsewhere / "lame.exe").string(), "60"});

    CloseBoxPresser presser(
        [&] { return fs::exists(out_ / "Track01.mp3") && holdStill("lame.exe", work) != 0; });
    EXPECT_EQ(rip({0, 1, 2}, "MP3 - Mpeg Layer3"), app::AfterStartRip::Rebuild);
    EXPECT_TRUE(presser.pressed());
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.mp3"}));
    EXPECT_FALSE(fs::exists(work / "track.wav"));
    EXPECT_FALSE(fs::exists(work / "track.mp3"));
    // SIGKILL takes effect a moment after it is sent.
    EXPECT_TRUE(test_support::waitUntil(
        [&] { return platform::FindProcessByName("lame.exe", work) == 0; }));
    // The batch file goes on to its last line once its encoder is gone; the
    // stopped runner no longer clears up after it.
    EXPECT_TRUE(test_support::waitUntil([&] { return fs::exists(work / "end.tmp"); }));
    EXPECT_TRUE(fs::exists(work / "conv.bat"));

    EXPECT_EQ(kill(stranger, 0), 0) << "a lame.exe outside WorkDir was ended";
    kill(stranger, SIGKILL);
    test_support::waitChild(stranger);
}

TEST_F(RipRunTest, AFailingExtractorLeavesItsTrackWithoutFileAndTheRunGoesOn) {
    // D: holds the disc, but the user mapped it to unit 1, the empty E:.
    const auto image = twelveTracks(discs_ / "disc.cue");
    startWith({image.sheet, discs_ / "absent.cue"});
    program_->drives().UnitOverrides.push_back("D:\\ 1");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(rip({0, 1}, "MP3 - Mpeg Layer3"), app::AfterStartRip::Rebuild);
    EXPECT_TRUE(filesIn(out_.path()).empty());
    EXPECT_EQ(driver_.state.UnitIndex, 1);
    // The extractor's exit ends each extraction; the watchdog, which would
    // take 30 s of silence for each, never has to. Two failed extractions
    // take a second or two, several on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
}

TEST_F(RipRunTest, NoDiscOrNoSelectionOrNoFolderStartsNoJob) {
    const auto image = twelveTracks(discs_ / "disc.cue");
    startWith({image.sheet});

    EXPECT_EQ(rip({}, "WAV - Wave"), app::AfterStartRip::SameWindow);
    EXPECT_EQ(foldersAsked_, 0);

    driver_.chooseFolder = [this](std::string_view, const fs::path&) {
        ++foldersAsked_;
        return std::optional<fs::path>();
    };
    EXPECT_EQ(rip({3}, "WAV - Wave"), app::AfterStartRip::SameWindow);
    EXPECT_EQ(foldersAsked_, 1);
    EXPECT_TRUE(test_support::gui_testing::windowLook(app::kMainWindow)->visible);

    fixtures::removeDiscImage(image);
    EXPECT_EQ(rip({3}, "WAV - Wave"), app::AfterStartRip::SameWindow);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], base::noAudioCdMessage(base::kEnglish, "D:\\"));
    EXPECT_TRUE(filesIn(out_.path()).empty());
}

} // namespace
} // namespace velunor::pipeline
