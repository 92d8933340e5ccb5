// The track extractor tested from outside: the real akrip32.exe with the real
// akrip32.dll beside it, reading disc images through libcdio.
#include "accurate/checksums.h"
#include "platform/cd/cd_devices.h"
#include "platform/text/byte_order.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace velunor::extractor {
namespace {

namespace fs = std::filesystem;
using fixtures::DiscImage;
using fixtures::DiscSpec;
using fixtures::ImageFormat;
using fixtures::TrackKind;
using fixtures::TrackSpec;
using test_support::ChildResult;
using test_support::TempDir;

const std::string kExtractor = AKRIP32_EXE_PATH;

// The child runs in the working folder with VELUNOR_CD_IMAGES naming the disc images it sees as
// units; an empty value and a lone ":" both leave it with no unit.
test_support::ChildOptions optionsFor(const fs::path& workDir, const std::string& images) {
    return {workDir, {{"VELUNOR_CD_IMAGES", images}}};
}

// Unit and track go in as text so the cases can pass values that are not numbers, or that do not
// fit.
ChildResult runExtractor(const fs::path& workDir, const std::string& images,
                         const std::string& unit, const std::string& track) {
    return test_support::runChild({kExtractor, unit, track}, optionsFor(workDir, images));
}

std::uint32_t littleEndian32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return platform::readLittleEndian32(bytes.data() + at);
}

// The RIFF size read from offset 4, the data size from offset 40, and every byte after the 44-byte
// header.
struct WavFile {
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;
    std::vector<unsigned char> data;
};

// A file shorter than the header fails the size check and gives an empty WavFile, so the size and
// content checks that follow fail as well.
WavFile readWav(const fs::path& file) {
    const auto bytes = test_support::readFileBytes(file);
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44)
        return {};
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    return {littleEndian32(bytes, 4), littleEndian32(bytes, 40),
            std::vector<unsigned char>(bytes.begin() + 44, bytes.end())};
}

// Only real drives count here; a machine with one would show units of its own beside the images,
// and the no-unit test could not hold.
bool machineHasOpticalDevices() {
    platform::OpticalDriveSources sources;
    return !platform::listOpticalDrives(sources).empty();
}

// work is the child's working folder, where track.wav, track.sums and readoffset.txt lie; discs
// holds the images.
class ExtractorRunTest : public ::testing::Test {
  protected:
    TempDir work;
    TempDir discs;
};

TEST_F(ExtractorRunTest, EveryTrackEqualsTheImageFromItsStartToTheNextEntry) {
    // Pregaps, odd lengths and a data track last or first: each track runs
    // from its INDEX 01 to the next track's INDEX 01, or to the lead-out.
    const std::vector<DiscSpec> discs_ = {
        DiscSpec{
            {TrackSpec{1}, TrackSpec{25, 2}, TrackSpec{26}, TrackSpec{27, 13}, TrackSpec{100}}},
        DiscSpec{{TrackSpec{40}, TrackSpec{33, 5}, TrackSpec{30, 0, TrackKind::Data}}},
        DiscSpec{{TrackSpec{30, 0, TrackKind::Data}, TrackSpec{53, 7}, TrackSpec{26}}},
    };
    // Each disc gets its own sheet name, disc0.cue, disc1.cue and so on, so no image overwrites
    // another within the one folder.
    int n = 0;
    for (const auto& spec : discs_) {
        const DiscImage image =
            fixtures::writeDiscImage(discs / ("disc" + std::to_string(n++) + ".cue"), spec);
        // The extractor's track argument counts from 0, so index t of trackStart is passed as it
        // is.
        for (std::size_t t = 0; t < image.trackStart.size(); ++t) {
            const std::uint32_t start = image.trackStart[t];
            const std::uint32_t end =
                t + 1 < image.trackStart.size() ? image.trackStart[t + 1] : image.leadOut;
            const auto result =
                runExtractor(work.path(), image.sheet.string(), "0", std::to_string(t));
            SCOPED_TRACE(image.sheet.string() + " track " + std::to_string(t));
            EXPECT_EQ(result.exitStatus, 0);
            // The banner gives the length in sectors and the first sector, e.g. 25 sectors from 1
            // for a track that starts at 1 and ends at 26.
            const std::string begin = "Beginning to rip " + std::to_string(end - start) +
                                      " sectors starting at sector " + std::to_string(start) + "\n";
            EXPECT_NE(result.output.find(begin), std::string::npos) << result.output;
            const WavFile wav = readWav(work / "track.wav");
            // Each sector holds 2352 bytes of audio.
            EXPECT_EQ(wav.dataSize, (end - start) * 2352);
            // The RIFF size counts everything after its own 8 bytes: the other 36 header bytes
            // plus the data.
            EXPECT_EQ(wav.riffSize, wav.dataSize + 36);
            EXPECT_TRUE(wav.data == fixtures::readBinSectors(image, start, end - start));
        }
    }
}

TEST_F(ExtractorRunTest, MatchesCdParanoiaByteForByte) {
    const DiscImage image = fixtures::writeDiscImage(
        discs / "disc.cue", DiscSpec{{TrackSpec{75}, TrackSpec{130, 20}, TrackSpec{64}}});
    // cd-paranoia numbers tracks from 1 and the extractor from 0, hence track - 1; whole files are
    // compared, headers included.
    for (int track : {1, 2, 3}) {
        SCOPED_TRACE(track);
        const auto ours =
            runExtractor(work.path(), image.sheet.string(), "0", std::to_string(track - 1));
        ASSERT_EQ(ours.exitStatus, 0);
        const auto theirs =
            test_support::runChild({"/usr/bin/cd-paranoia", "-c", "-d", image.sheet.string(),
                                    std::to_string(track), (work / "paranoia.wav").string()},
                                   {work.path(), {}});
        ASSERT_EQ(theirs.exitStatus, 0) << theirs.errors;
        const auto a = test_support::readFileBytes(work / "track.wav");
        const auto b = test_support::readFileBytes(work / "paranoia.wav");
        ASSERT_GT(a.size(), 44u);
        EXPECT_TRUE(a == b) << a.size() << " vs " << b.size();
    }
}

TEST_F(ExtractorRunTest, HundredSectorTrackIsFourChunksWithOneProgressLine) {
    const DiscImage image =
        fixtures::writeDiscImage(discs / "disc.cue", DiscSpec{{TrackSpec{100}, TrackSpec{10}}});
    // 100 sectors in chunks of 26 are 26, 26, 26 and 22; progress is printed only before chunk 0,
    // as "start: sectors left".
    const auto result = runExtractor(work.path(), image.sheet.string(), "0", "0");
    EXPECT_EQ(result.exitStatus, 0);
    // The output opens with the unit field " 0 " and the track field " 0" echoed back with no
    // newline after them.
    EXPECT_EQ(result.output, " 0  0Beginning to rip 100 sectors starting at sector 0\n0: 100\n");
    // 235244 is 44 header bytes plus 100 × 2352; the RIFF size is 36 more than the data.
    EXPECT_EQ(fs::file_size(work / "track.wav"), 235244u);
    const WavFile wav = readWav(work / "track.wav");
    EXPECT_EQ(wav.riffSize, 235236u);
    EXPECT_EQ(wav.dataSize, 235200u);
}

TEST_F(ExtractorRunTest, PrintsProgressBeforeEveryFifthChunk) {
    const DiscImage image =
        fixtures::writeDiscImage(discs / "disc.cue", DiscSpec{{TrackSpec{5}, TrackSpec{300}}});
    // Track 1 starts after the 5-sector track 0; its 300 sectors make 12 chunks of 26.
    const auto result = runExtractor(work.path(), image.sheet.string(), "0", "1");
    // Chunks 0, 5 and 10 of twelve start at 5, 135 and 265.
    EXPECT_EQ(result.output, " 0  1Beginning to rip 300 sectors starting at sector 5\n"
                             "5: 300\n135: 170\n265: 40\n");
}

TEST_F(ExtractorRunTest, ReportsEachSituationWithItsMessageAndNoFile) {
    const DiscImage image = fixtures::writeDiscImage(discs / "disc.cue", DiscSpec{{TrackSpec{30}}});
    const std::string absent = (discs / "absent.cue").string();
    // A cue sheet whose file is gone to nothing (an image cut short, as an
    // ejected disc): the last track's end lies before its start.
    const DiscImage emptied = fixtures::writeDiscImage(
        discs / "emptied.cue", DiscSpec{{TrackSpec{30}, TrackSpec{30}, TrackSpec{30}}});
    // Emptying the .bin leaves the sheet naming three tracks while the file holds none of them.
    fs::resize_file(emptied.bin, 0);
    struct Case {
        const char* what;
        std::string images;
        std::string unit, track;
        std::string output;
    };
    // The echoed prefix is the raw unit and track fields, so unit 12 shows " 12" and then " 0".
    // The single-track image has only track index 0, which makes index 1 the lead-out. 4000000000
    // still fits in 32 bits yet lies beyond the disc.
    const std::vector<Case> cases = {
        {"a drive whose image is absent", absent, "0", "1", " 0  1Error reading TOC\n"},
        {"a unit beyond the list", image.sheet.string(), "1", "0",
         " 1  0Could not get handle to CD\n"},
        {"unit 8 and more", image.sheet.string(), "12", "0", " 12 0Could not get handle to CD\n"},
        {"a unit that is no number", image.sheet.string(), "x", "0",
         " x  0Could not get handle to CD\n"},
        {"the lead-out as a track", image.sheet.string(), "0", "1", " 0  1Error reading TOC\n"},
        {"a track far beyond the disc", image.sheet.string(), "0", "4000000000",
         " 0  4000000000Error reading TOC\n"},
        {"a track that ends before it starts", emptied.sheet.string(), "0", "2",
         " 0  2Error reading TOC\n"},
    };
    // Every failure still exits with status 0; only the message and the absence of track.wav tell
    // the cases apart.
    for (const auto& c : cases) {
        const auto result = runExtractor(work.path(), c.images, c.unit, c.track);
        EXPECT_EQ(result.exitStatus, 0) << c.what;
        EXPECT_EQ(result.output, c.output) << c.what;
        EXPECT_FALSE(fs::exists(work / "track.wav")) << c.what;
    }
}

TEST_F(ExtractorRunTest, NoUnitAtAllPrintsOnlyTheHandleMessage) {
    // Machines with a real drive are skipped, because that drive would become unit 0.
    if (machineHasOpticalDevices())
        GTEST_SKIP() << "this machine has an optical drive";
    for (const std::string images : {"", ":"}) {
        const auto result = runExtractor(work.path(), images, "0", "0");
        EXPECT_EQ(result.exitStatus, 0);
        // With no unit at all the message is printed without the echoed fields, unlike a unit
        // number past the end of the list.
        EXPECT_EQ(result.output, "Could not get handle to CD\n");
        EXPECT_FALSE(fs::exists(work / "track.wav"));
    }
}

TEST_F(ExtractorRunTest, ATrackWithChunksThatFailThreeTimesLeavesNoFile) {
    // The .toc declares 280 sectors but its file holds 202: every chunk that
    // reaches sector 202 fails.
    DiscSpec spec{{TrackSpec{150}, TrackSpec{130}}};
    spec.format = ImageFormat::Toc;
    spec.truncateToSectors = 202;
    const DiscImage image = fixtures::writeDiscImage(discs / "short.toc", spec);
    const auto result = runExtractor(work.path(), image.sheet.string(), "0", "1");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, " 0  1Beginning to rip 130 sectors starting at sector 150\n"
                             "150: 130\n"
                             "Error at 202 (-5:4)\n"
                             "Error at 228 (-5:4)\n"
                             "Error at 254 (-5:4)\n");
    // Whole chunks were read before the gap, but a file missing the rest
    // would pass for the track.
    EXPECT_FALSE(fs::exists(work / "track.wav"));
}

TEST_F(ExtractorRunTest, ReplacesAnOldTrackFile) {
    const DiscImage image = fixtures::writeDiscImage(discs / "disc.cue", DiscSpec{{TrackSpec{3}}});
    // 100000 bytes of junk, far more than the new file, so a file only written over and not cut
    // short would keep its old tail.
    std::ofstream(work / "track.wav") << std::string(100000, 'x');
    runExtractor(work.path(), image.sheet.string(), "0", "0");
    // 44 + 3 × 2352 = 7100 bytes.
    EXPECT_EQ(fs::file_size(work / "track.wav"), 44 + 3u * 2352);
}

TEST_F(ExtractorRunTest, WritesNothingWhenTheTrackFileCannotBeCreated) {
    const DiscImage image = fixtures::writeDiscImage(discs / "disc.cue", DiscSpec{{TrackSpec{30}}});
    // A directory named track.wav stops the file from being created. The banner and progress still
    // appear and the status stays 0, yet nothing gets written into the directory.
    fs::create_directory(work / "track.wav");
    const auto result = runExtractor(work.path(), image.sheet.string(), "0", "0");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, " 0  0Beginning to rip 30 sectors starting at sector 0\n0: 30\n");
    EXPECT_TRUE(fs::is_directory(work / "track.wav"));
    EXPECT_TRUE(fs::is_empty(work / "track.wav"));
}

TEST_F(ExtractorRunTest, HeaderReadsThirtySixAndZeroWhileRipping) {
    // A long track, stopped as soon as its first chunk is in the file.
    const DiscImage image =
        fixtures::writeDiscImage(discs / "long.cue", DiscSpec{{TrackSpec{40000}}});
    // 40000 sectors make a run long enough to catch while it is still in progress.
    const pid_t pid = test_support::startChild({kExtractor, "0", "0"},
                                               optionsFor(work.path(), image.sheet.string()));
    const fs::path track = work / "track.wav";
    std::error_code ec;
    // 61152 is one chunk of 26 sectors. While the file is still missing, file_size sets ec and
    // returns its all-ones error value, which is not below the bound, hence the separate test of
    // ec.
    while (fs::file_size(track, ec) < 44 + 61152 || ec)
        std::this_thread::yield();
    // Stopping the child before reading keeps the size and header from changing while they are
    // read; it is then killed and reaped.
    kill(pid, SIGSTOP);
    const auto size = fs::file_size(track);
    const WavFile wav = readWav(track);
    kill(pid, SIGKILL);
    test_support::waitChild(pid);
    // If the whole track was already written, the header could be the final one, and the checks
    // below would prove nothing.
    ASSERT_LT(size, 44 + 40000u * 2352) << "the extractor finished before it could be stopped";
    // While ripping, the header holds sizes of an empty data chunk; the real sizes are written
    // only when the track is done.
    EXPECT_EQ(wav.riffSize, 36u);
    EXPECT_EQ(wav.dataSize, 0u);
}

// A drive reads shifted by its read offset; with the correction left in
// readoffset.txt each track is the disc's audio from its first sample plus
// the correction on, silence where the disc (or its audio, before a data
// track) ends, and its checksums lie beside it in track.sums.
TEST_F(ExtractorRunTest, ACorrectionShiftsTheTrackAndItsChecksumsComeWithIt) {
    const std::vector<DiscSpec> specs = {
        DiscSpec{{TrackSpec{40}, TrackSpec{33, 5}, TrackSpec{30}}},
        DiscSpec{{TrackSpec{40}, TrackSpec{33}, TrackSpec{30, 0, TrackKind::Data}}},
    };
    int n = 0;
    for (const auto& spec : specs) {
        const DiscImage image =
            fixtures::writeDiscImage(discs / ("shifted" + std::to_string(n++) + ".cue"), spec);
        // A disc ending in a data track has two audio tracks to rip, and the others have three.
        const std::size_t audioTracks = spec.tracks.back().kind == TrackKind::Data ? 2 : 3;
        // Each track runs to the next track's INDEX 01; the audio ends at
        // the lead-out or where the data track starts.
        const auto endOf = [&](std::size_t t) {
            return t + 1 < image.trackStart.size() ? image.trackStart[t + 1] : image.leadOut;
        };
        // Only the audio is read, so anything shifted past the last audio sector falls outside
        // discBytes and is expected as silence.
        const auto discBytes = fixtures::readBinSectors(image, 0, endOf(audioTracks - 1));
        // Corrections are in samples of 4 bytes, positive ones written with a leading "+";
        // readoffset.txt is rewritten before each round of tracks.
        for (const int correction : {0, 6, 667, -472, 1776, -1164}) {
            std::ofstream(work / "readoffset.txt")
                << (correction > 0 ? "+" : "") << correction << "\n";
            for (std::size_t t = 0; t < audioTracks; ++t) {
                SCOPED_TRACE(image.sheet.string() + " track " + std::to_string(t) + " at " +
                             std::to_string(correction));
                // The first byte expected lies at start × 2352 + correction × 4; e.g. for a track
                // at 40 with correction 667 that is 94080 + 2668 = 96748. With −472 on track 0 it
                // is −1888, so the first 1888 bytes stay zero.
                const std::int64_t first =
                    std::int64_t{image.trackStart[t]} * 2352 + std::int64_t{correction} * 4;
                const std::int64_t length = std::int64_t{endOf(t) - image.trackStart[t]} * 2352;
                // Zero-filled, so every byte outside the disc's audio stays silence.
                std::vector<unsigned char> expected(static_cast<std::size_t>(length), 0);
                for (std::int64_t i = 0; i < length; ++i) {
                    if (first + i >= 0 && first + i < std::int64_t(discBytes.size()))
                        expected[static_cast<std::size_t>(i)] =
                            discBytes[static_cast<std::size_t>(first + i)];
                }
                const auto result =
                    runExtractor(work.path(), image.sheet.string(), "0", std::to_string(t));
                ASSERT_EQ(result.exitStatus, 0);
                const WavFile wav = readWav(work / "track.wav");
                EXPECT_EQ(wav.dataSize, length);
                EXPECT_TRUE(wav.data == expected);

                // Built with the track's sample count and flags for the first and last audio
                // track, then fed the expected bytes, so the sums in track.sums must describe the
                // shifted track that was written.
                accurate::TrackChecksums sums(
                    {static_cast<std::uint64_t>(length / 4), t == 0, t + 1 == audioTracks});
                sums.update(expected);
                const auto bytes = test_support::readFileBytes(work / "track.sums");
                const auto record =
                    accurate::parseChecksumRecord(std::string(bytes.begin(), bytes.end()));
                ASSERT_TRUE(record.has_value());
                EXPECT_EQ(record->crc32, sums.values().crc32);
                EXPECT_EQ(record->accurateRipV1, sums.values().accurateRipV1);
                EXPECT_EQ(record->accurateRipV2, sums.values().accurateRipV2);
                EXPECT_EQ(record->ctdb, sums.values().ctdb);
                EXPECT_EQ(record->samplesSeen, static_cast<std::uint64_t>(length / 4));
            }
        }
    }
}

} // namespace
} // namespace velunor::extractor
