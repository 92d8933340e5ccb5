/*
 * Checks the pieces the extractor uses to read its arguments and write its file: rebuilding the
 * command line as one string, cutting the unit and track fields out of it, parsing each field, and
 * the 44-byte WAV header for a given data size.
 */
#include "extractor/command_line.h"
#include "extractor/track_extractor.h"

#include <cstring>
#include <gtest/gtest.h>

namespace velunor::extractor {
namespace {

TEST(CommandLineTest, RebuildsTheTextWindowsWouldHandOver) {
    const char* argv[] = {"/tmp/work/akrip32.exe", "0", "3"};
    // The program path is quoted, and each later argument follows after one blank; a lone program
    // name gives just the quoted path.
    EXPECT_EQ(rebuildCommandLine(3, argv), "\"/tmp/work/akrip32.exe\" 0 3");
    const char* alone[] = {"akrip32.exe"};
    EXPECT_EQ(rebuildCommandLine(1, alone), "\"akrip32.exe\"");
}

TEST(CommandLineTest, TakesTheFieldsFromTheFirstAndLastBlank) {
    struct Case {
        const char* line;
        const char* unitField;
        const char* trackField;
        std::optional<int> unit;
        std::optional<std::uint32_t> track;
    };
    // The unit field is at most three characters from the first blank, and the track field runs
    // from the last blank to the end. With a single argument both fields start at the same blank,
    // so "5" is both unit and track; a line with no blank gives two empty fields.
    const Case cases[] = {
        {"\"/w/akrip32.exe\" 0 3", " 0 ", " 3", 0, 3u},
        {"\"/w/akrip32.exe\" 7 12", " 7 ", " 12", 7, 12u},
        {"\"/w/akrip32.exe\" 12 0", " 12", " 0", 12, 0u},
        // Only two digits count; the third belongs to nothing.
        {"\"/w/akrip32.exe\" 123 4", " 12", " 4", 12, 4u},
        {"\"/w/akrip32.exe\" 5", " 5", " 5", 5, 5u},
        {"\"/w/akrip32.exe\" x 2", " x ", " 2", std::nullopt, 2u},
        {"\"/w/akrip32.exe\" 1 y", " 1 ", " y", 1, std::nullopt},
        {"\"/w/akrip32.exe\" 1 4294967295", " 1 ", " 4294967295", 1, 4294967295u},
        {"\"/w/akrip32.exe\" 1 4294967296", " 1 ", " 4294967296", 1, std::nullopt},
        {"\"/w/akrip32.exe\" 1 3x", " 1 ", " 3x", 1, 3u},
        // A blank inside the program path moves the unit field into the path.
        {"\"/my work/akrip32.exe\" 1 2", " wo", " 2", std::nullopt, 2u},
        {"\"/w/akrip32.exe\"", "", "", std::nullopt, std::nullopt},
        {"", "", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto fields = splitCommandLine(c.line);
        EXPECT_EQ(fields.unitField, c.unitField) << c.line;
        EXPECT_EQ(fields.trackField, c.trackField) << c.line;
        // The track stops at its first non-digit ("3x" gives 3) and fails past 4294967295; a unit
        // field holding a letter, like " x " or " wo", gives no unit.
        EXPECT_EQ(parseUnitIndex(fields.unitField), c.unit) << c.line;
        EXPECT_EQ(parseTrackIndex(fields.trackField), c.track) << c.line;
    }
}

TEST(WavHeaderTest, CanonicalHeaderOfCdAudio) {
    // 235200 bytes is 100 sectors of 2352 bytes, and the header is compared byte for byte with the
    // table.
    const auto header = wavHeader(235200);
    const unsigned char expected[44] = {
        'R',  'I', 'F', 'F', 0xE4, 0x96, 0x03, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
        ' ',  16,  0,   0,   0,    1,    0,    2,    0,   0x44, 0xAC, 0,    0,    0x10, 0xB1,
        0x02, 0,   4,   0,   16,   0,    'd',  'a',  't', 'a',  0xC0, 0x96, 0x03, 0x00};
    EXPECT_EQ(std::memcmp(header.data(), expected, 44), 0);
}

} // namespace
} // namespace velunor::extractor
