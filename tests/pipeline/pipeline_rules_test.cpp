#include "pipeline/conv_batch.h"
#include "pipeline/output_naming.h"
#include "pipeline/rip_arithmetic.h"
#include "pipeline/unit_index.h"

#include <gtest/gtest.h>

namespace velunor::pipeline {
namespace {

TEST(RipArithmeticTest, BarValuesOfATwoHundredSecondTrack) {
    const auto E = expectedWavHundredth(200);
    EXPECT_EQ(E, 361520);
    // A complete track.wav of 200 s.
    EXPECT_EQ(extractionBarValue(Format::Wav, 35280044, E), 97);
    for (auto format : {Format::Mp3, Format::Aac, Format::Mpc})
        EXPECT_EQ(extractionBarValue(format, 35280044, E), 65);
    EXPECT_EQ(extractionBarValue(Format::Wav, 0, E), 0);
}

// While a track is read again the bar starts from the left and never
// shows the far end, even where a track's seconds were rounded down and its
// bytes outgrow the estimate.
TEST(RipArithmeticTest, ALaterReadNeverLooksFinished) {
    struct Case {
        Format format;
        std::int64_t seconds, size;
        int bar;
    };
    const Case cases[] = {
        {Format::Wav, 200, 0, 0},
        {Format::Wav, 200, 17640000, 48},
        {Format::Wav, 200, 35280000, 97},
        {Format::Mp3, 200, 35280000, 65},
        {Format::Wav, 1, 176400 * 19 / 10, 99},
        {Format::Aac, 1, 176400 * 19 / 10, 99},
    };
    for (const Case& c : cases) {
        const auto E = expectedWavHundredth(c.seconds);
        EXPECT_EQ(laterReadBarValue(c.format, c.size, E), c.bar) << c.seconds << " " << c.size;
    }
}

TEST(RipArithmeticTest, EncoderDivisorAndExpectedSizes) {
    struct Case {
        Format format;
        const char* bitRate;
        std::int64_t d;
        std::int64_t perSecond; // 184760 / d
    };
    const Case cases[] = {
        {Format::Mp3, "64", 22, 8398},   {Format::Mp3, "96", 14, 13197},
        {Format::Mp3, "128", 11, 16796}, {Format::Mp3, "160", 8, 23095},
        {Format::Mp3, "192", 7, 26394},  {Format::Mp3, "224", 6, 30793},
        {Format::Mp3, "256", 5, 36952},  {Format::Mp3, "288", 4, 46190},
        {Format::Mp3, "320", 4, 46190},  {Format::Aac, "64", 11, 16796},
        {Format::Mpc, "320", 11, 16796}, {Format::Mp3, "9999", 1, 184760},
        {Format::Mp3, "0", 1411, 130},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoderDivisor(c.format, c.bitRate), c.d) << c.bitRate;
        EXPECT_EQ(expectedOutputHundredth(100, c.d), c.perSecond) << c.bitRate;
    }
    EXPECT_EQ(expectedOutputHundredth(200, 11), 33592);
    EXPECT_EQ(expectedOutputHundredth(200, 22), 16796);
    EXPECT_EQ(expectedOutputHundredth(200, 4), 92380);
}

TEST(RipArithmeticTest, EncoderBarStartsAtFiftyAndReachesNinetySeven) {
    EXPECT_EQ(encoderBarValue(-1, 33592), 50);
    EXPECT_EQ(encoderBarValue(0, 33592), 50);
    EXPECT_EQ(encoderBarValue(3200000, 33592), 97);
    // Had a zero expected size: a zero-second track must not divide by zero.
    EXPECT_EQ(encoderBarValue(10, 0), 60);
    EXPECT_EQ(extractionBarValue(Format::Mp3, 10, 0), 10);
}

TEST(ConvBatchTest, BatchFilesByteForByte) {
    const auto mp3 = encoderCommand(Format::Mp3, "128");
    ASSERT_TRUE(mp3);
    const std::string mp3Bat = convBatContent(mp3->commandName, mp3->argumentText, mp3->outputFile);
    EXPECT_EQ(mp3Bat, "lame track.wav -b 128 track.mp3\r\n"
                      "if errorlevel 1 del track.mp3\r\n"
                      "echo > end.tmp\r\n");
    EXPECT_EQ(mp3->encoderFile, "lame.exe");
    EXPECT_EQ(mp3->outputFile, "track.mp3");

    const auto aac = encoderCommand(Format::Aac, "anything");
    ASSERT_TRUE(aac);
    EXPECT_EQ(convBatContent(aac->commandName, aac->argumentText, aac->outputFile),
              "faac -o track.aac track.wav\r\nif errorlevel 1 del track.aac\r\necho > end.tmp\r\n");
    EXPECT_EQ(aac->encoderFile, "faac.exe");

    const auto mpc = encoderCommand(Format::Mpc, "");
    ASSERT_TRUE(mpc);
    EXPECT_EQ(convBatContent(mpc->commandName, mpc->argumentText, mpc->outputFile),
              "mppenc --silent --radio --deleteinput --overwrite track.wav track.mpc\r\n"
              "if errorlevel 1 del track.mpc\r\n"
              "echo > end.tmp\r\n");
    EXPECT_EQ(mpc->encoderFile, "mppenc.exe");
    EXPECT_FALSE(encoderCommand(Format::Wav, "128"));

    // FLAC takes no bit rate; Opus takes the box's as its VBR target.
    struct Case {
        Format format;
        const char* bitRate;
        const char* line;
        const char* encoderFile;
    };
    const Case cases[] = {
        {Format::Flac, "320", "flac --silent --verify -o track.flac track.wav", "flac.exe"},
        {Format::Opus, "160", "opusenc --quiet --vbr --bitrate 160 track.wav track.opus",
         "opusenc.exe"},
    };
    for (const Case& c : cases) {
        const auto command = encoderCommand(c.format, c.bitRate);
        ASSERT_TRUE(command) << c.line;
        const std::string output(command->outputFile);
        EXPECT_EQ(convBatContent(command->commandName, command->argumentText, output),
                  std::string(c.line) + "\r\nif errorlevel 1 del " + output +
                      "\r\necho > end.tmp\r\n");
        EXPECT_EQ(command->encoderFile, c.encoderFile);
    }
}

// The bar of FLAC and Opus counts towards an estimate of their own: FLAC
// at 70 % of the WAV, Opus at its bit rate plus 1 % for the Ogg pages. The
// older formats keep theirs.
TEST(RipArithmeticTest, EachFormatsExpectedOutputSize) {
    struct Case {
        Format format;
        const char* bitRate;
        std::int64_t hundredthOf200Seconds;
    };
    const Case cases[] = {
        {Format::Mp3, "128", 33592},
        {Format::Aac, "64", 33592},
        {Format::Mpc, "320", 33592},
        {Format::Mp3, "320", 92380},
        {Format::Flac, "64", 246960},
        {Format::Flac, "", 246960},
        {Format::Opus, "128", 32320},
        {Format::Opus, "64", 16160},
        {Format::Wav, "128", 0},
        // A bit rate that is no number never reaches an encoder at all.
        {Format::Opus, "x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expectedOutputHundredth(c.format, 200, c.bitRate), c.hundredthOf200Seconds)
            << base::formatRow(c.format).titleName << " " << c.bitRate;
    // A whole FLAC file of 60 % of a 200-second track's WAV moves the bar to
    // 92, short of the end the encoder's exit sets.
    EXPECT_EQ(encoderBarValue(35280000 * 60 / 100, 246960), 92);
}

TEST(ConvBatchTest, OnlyPlainNumbersBecomeBitRates) {
    for (const char* bad : {"", "12 8", "128 & del x", "128\r\ndel x", "-128", "+128", "12345",
                            "0x80", "128 --priority 1"})
        for (Format format : {Format::Mp3, Format::Opus})
            EXPECT_FALSE(encoderCommand(format, bad)) << bad;
    EXPECT_TRUE(encoderCommand(Format::Mp3, "0096"));
}

TEST(OutputNamingTest, TrackNumbersHaveAtLeastTwoDigits) {
    EXPECT_EQ(trackNumberText(1), "01");
    EXPECT_EQ(trackNumberText(9), "09");
    EXPECT_EQ(trackNumberText(10), "10");
    EXPECT_EQ(trackNumberText(99), "99");
    EXPECT_EQ(trackNumberText(100), "100");
}

// Row 0 of a disc whose first track holds data used to rip that data track
// as Track01: the track is the one the entry names, not the row's place.
TEST(OutputNamingTest, ARowsTrackIsTheOneItsEntryNames) {
    struct Case {
        const char* entry;
        int row;
        int track;
    };
    const Case cases[] = {
        {"Track01.cda", 0, 1},
        {"Track02.cda", 0, 2},
        {"track12.CDA", 3, 12},
        {"Track100.cda", 99, 100},
        // Entries that name no track keep the row's place.
        {"README.TXT", 4, 5},
        {"Track.cda", 0, 1},
        {"Track00.cda", 2, 3},
        {"Track-1.cda", 0, 1},
        {"Track02.wav", 0, 1},
        {"Track2x.cda", 1, 2},
        {"", 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trackOfRow(c.entry, c.row), c.track) << c.entry;
}

TEST(UnitIndexTest, ReadsNumbersTheWayTheEntriesNeed) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {{"1", 1},
                          {"  \t2", 2},
                          {"-3", -3},
                          {"+4x", 4},
                          {"", 0},
                          {"x1", 0},
                          {"12 3", 12},
                          {"- 1", 0},
                          {"99999999999", 2147483647},
                          {"-99999999999", -2147483648}};
    for (const auto& c : cases)
        EXPECT_EQ(readNumber(c.text), c.value) << c.text;
}

TEST(UnitIndexTest, LastMatchingEntryWinsAndNoMatchKeepsTheValue) {
    const std::vector<std::string> unitMap = {"D:\\ 0", "E:\\ 1"};
    const std::vector<std::string> overrides = {"D:\\ 1", "E:\\ 0", "D:\\ 2"};
    struct Case {
        const char* root;
        std::vector<std::string> overrides;
        int before;
        int after;
    };
    const std::vector<Case> cases = {
        {"D:\\", overrides, 0, 2},
        {"E:\\", overrides, 5, 0},
        {"E:\\", {}, 5, 1},
        {"F:\\", overrides, 3, 3},
        // An override with the root and its blank alone reads as 0.
        {"D:\\", {"D:\\ 4", "D:\\ "}, 7, 0},
    };
    for (const auto& c : cases) {
        int UnitIndex = c.before;
        updateUnitIndex(UnitIndex, unitMap, c.overrides, c.root);
        EXPECT_EQ(UnitIndex, c.after) << c.root;
    }
}

TEST(UnitIndexTest, DriveBoxGivesTheDiscoveryIndex) {
    struct Case {
        const char* box;
        const char* list;
        int index;
    };
    const Case cases[] = {{"D:", "D:\\E:\\F:\\", 0}, {"E:", "D:\\E:\\F:\\", 1},
                          {"F:", "D:\\E:\\F:\\", 2}, {"G:", "D:\\E:\\F:\\", 0},
                          {"", "D:\\E:\\F:\\", 0},   {"D:", "", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(driveIndexOfBox(c.box, c.list), c.index) << c.box;
}

} // namespace
} // namespace velunor::pipeline
