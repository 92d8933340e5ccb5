// The reading of one line of a batch file, as our batch interpreter
// understands the language: a pure function, no file system, no process.
//
// What a line may hold:
// - words separated by blanks (spaces, tabs; a carriage return counts as a
//   blank); a line's first word is the command, the rest its arguments;
// - double quotes group a stretch into one word, blanks and operators
//   included, and are removed ("a b"c gives the word a bc; "" an empty word);
//   a quote left open runs to the end of the line;
// - a caret outside quotes makes the character after it an ordinary one
//   (a^>b gives the word a>b);
// - `>` and `>>` outside quotes send standard output to the file named by
//   the word after them, replacing or appending to it, with or without a
//   blank in between (echo>end.tmp); a single digit 1 written just before
//   the operator names standard output too (1>x); when a line has more than
//   one, the last one counts;
// - `@` at the start of a line is dropped; a line whose first word is `rem`
//   (any case), or that starts with `:` (a label, or a `::` comment), holds
//   nothing to run.
//
// What it may not hold, outside quotes: `<`, `|` and `&`, a redirection of
// any stream but standard output (2>), and a caret at the very end of the
// line. Such a line is refused rather than run in a way its author did not
// mean. Percent signs, dollar signs and wildcards are ordinary characters:
// nothing is expanded.
#ifndef VELUNOR_PLATFORM_BATCH_BATCH_LINE_H
#define VELUNOR_PLATFORM_BATCH_BATCH_LINE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform {

enum class RedirectionMode { Replace, Append };

struct OutputRedirection {
    std::string file;
    RedirectionMode mode = RedirectionMode::Replace;

    bool operator==(const OutputRedirection&) const = default;
};

enum class BatchLineProblem {
    None,
    MissingRedirectionTarget, // `>` or `>>` with no file name (or only "") after it
    UnsupportedSyntax,        // <, |, &, 2>, or a caret at the end
};

struct BatchLine {
    // Empty for a blank line, a comment or a label.
    std::vector<std::string> words;
    std::optional<OutputRedirection> redirection;
    // With a problem, words and redirection are empty: the line is not run.
    BatchLineProblem problem = BatchLineProblem::None;

    bool operator==(const BatchLine&) const = default;
};

// `line` without its line break. Any thread.
BatchLine parseBatchLine(std::string_view line);

} // namespace velunor::platform

#endif
