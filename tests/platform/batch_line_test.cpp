/*
 * Tests of the batch line parser and line splitter, with nothing run. parseBatchLine turns one
 * line into its words, an optional output redirection and a problem code, and the expected values
 * are built by the command and refused helpers and compared whole with ==. splitBatchLines cuts a
 * file's text into the lines that parseBatchLine then reads. PrintTo makes a failing comparison
 * show words, redirection and problem instead of raw bytes.
 */
#include "platform/batch/batch_line.h"
#include "platform/batch/batch_runner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velunor::platform {

// Shows a failing case readably; found by gtest through the type's namespace.
void PrintTo(const BatchLine& line, std::ostream* out) {
    *out << "{";
    // Each word is bracketed so that an empty word shows as [] and inner blanks stay visible.
    for (const auto& word : line.words)
        *out << "[" << word << "]";
    if (line.redirection)
        *out << (line.redirection->mode == RedirectionMode::Append ? " >> [" : " > [")
             << line.redirection->file << "]";
    *out << " problem " << static_cast<int>(line.problem) << "}";
}

namespace {

using Words = std::vector<std::string>;
// Short names keep the long case table readable.
constexpr auto kReplace = RedirectionMode::Replace;
constexpr auto kAppend = RedirectionMode::Append;

// A line that parsed, with problem None; no redirection unless one is given.
BatchLine command(Words words, std::optional<OutputRedirection> redirection = std::nullopt) {
    return {std::move(words), std::move(redirection), BatchLineProblem::None};
}

// A refused line is expected to keep no words and no redirection, only its problem, so a partly
// read line fails the comparison.
BatchLine refused(BatchLineProblem problem) {
    return {{}, std::nullopt, problem};
}

struct LineCase {
    std::string line;
    BatchLine expected;
};

// Worked cases: a 1 right before > is taken as the output handle and dropped, but 12 before >
// stays a word, as do a quoted "2" and a 2 followed by a blank. A 2> is refused, not read as a
// word. rem counts only as the first word, so remark and a later rem are ordinary words. A caret
// at the very end has nothing to escape and refuses the line.
TEST(ParseBatchLineTest, ReadsWordsQuotesAndRedirections) {
    const std::vector<LineCase> cases = {
        // The lines our encoder stage writes into conv.bat.
        {"lame track.wav -b 128 track.mp3",
         command({"lame", "track.wav", "-b", "128", "track.mp3"})},
        {"faac -o track.aac track.wav", command({"faac", "-o", "track.aac", "track.wav"})},
        {"mppenc --silent --overwrite --deleteinput track.wav track.mpc",
         command({"mppenc", "--silent", "--overwrite", "--deleteinput", "track.wav", "track.mpc"})},
        {"echo > end.tmp", command({"echo"}, OutputRedirection{"end.tmp", kReplace})},

        // Blanks.
        {"", command({})},
        {" \t \r", command({})},
        {"  \tlame \t a  b\r", command({"lame", "a", "b"})},

        // Quotes group and are removed; an open quote runs to the end.
        {"\"/opt/my tools/x.exe\" \"a b\" c", command({"/opt/my tools/x.exe", "a b", "c"})},
        {"x a\"b c\"d", command({"x", "ab cd"})},
        {"x \"\" y", command({"x", "", "y"})},
        {"echo \"a > b | c & d < e\"", command({"echo", "a > b | c & d < e"})},
        {"echo \"open > x", command({"echo", "open > x"})},
        {"echo \"^\"", command({"echo", "^"})},

        // The caret makes an operator ordinary.
        {"echo a^>b^|c^&d^^", command({"echo", "a>b|c&d^"})},

        // Redirections, with and without blanks, quoted names, the last
        // one counting.
        {"echo>end.tmp", command({"echo"}, OutputRedirection{"end.tmp", kReplace})},
        {"echo hi>>log.txt", command({"echo", "hi"}, OutputRedirection{"log.txt", kAppend})},
        {"echo hi >>  \"my log.txt\" more",
         command({"echo", "hi", "more"}, OutputRedirection{"my log.txt", kAppend})},
        {"> out.txt prog a", command({"prog", "a"}, OutputRedirection{"out.txt", kReplace})},
        {"echo a > x > y", command({"echo", "a"}, OutputRedirection{"y", kReplace})},
        {"echo 1>x", command({"echo"}, OutputRedirection{"x", kReplace})},
        {"echo 12>x", command({"echo", "12"}, OutputRedirection{"x", kReplace})},
        {"echo \"2\">x", command({"echo", "2"}, OutputRedirection{"x", kReplace})},
        {"echo 2 >x", command({"echo", "2"}, OutputRedirection{"x", kReplace})},

        // Nothing is expanded or globbed.
        {"echo %PATH% $HOME *.wav ~", command({"echo", "%PATH%", "$HOME", "*.wav", "~"})},

        // Echo markers, comments and labels.
        {"@echo off", command({"echo", "off"})},
        {"  @ @lame x", command({"lame", "x"})},
        {"rem lame x > y | z & w", command({})},
        {"REM", command({})},
        {"rem>x", command({})},
        {"remark x", command({"remark", "x"})},
        {"x rem y", command({"x", "rem", "y"})},
        {":label", command({})},
        {":: a comment > x", command({})},

        // Refused lines.
        {"echo >", refused(BatchLineProblem::MissingRedirectionTarget)},
        {"echo >>  ", refused(BatchLineProblem::MissingRedirectionTarget)},
        {"echo >>> x", refused(BatchLineProblem::MissingRedirectionTarget)},
        {"echo > >x", refused(BatchLineProblem::MissingRedirectionTarget)},
        {"echo > \"\"", refused(BatchLineProblem::MissingRedirectionTarget)},
        {"echo 1>>\"\" x", refused(BatchLineProblem::MissingRedirectionTarget)},
        {"echo a|b", refused(BatchLineProblem::UnsupportedSyntax)},
        {"lame a & del b", refused(BatchLineProblem::UnsupportedSyntax)},
        {"sort < in.txt", refused(BatchLineProblem::UnsupportedSyntax)},
        {"lame x 2>nul", refused(BatchLineProblem::UnsupportedSyntax)},
        {"echo >&2", refused(BatchLineProblem::UnsupportedSyntax)},
        {"echo a ^", refused(BatchLineProblem::UnsupportedSyntax)},
        {"echo > out^", refused(BatchLineProblem::UnsupportedSyntax)},
    };
    // Each case names its line so one failing line does not hide which one it was.
    for (const LineCase& c : cases)
        EXPECT_EQ(parseBatchLine(c.line), c.expected) << "line: " << c.line;
}

// Only one CR right before a LF is removed, so "a\r\r\n" keeps a CR. A final line without LF still
// counts, a closing LF adds no empty line, and empty text gives no lines while a lone CR LF gives
// one empty line.
TEST(SplitBatchLinesTest, SplitsAtLineFeedsWithOrWithoutCarriageReturns) {
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"\r\n", {""}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(splitBatchLines(text), expected) << "text: " << text;
}

} // namespace
} // namespace velunor::platform
