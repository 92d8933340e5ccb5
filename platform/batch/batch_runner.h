// Running a whole batch file, line by line, in the current directory: the
// heart of our batch interpreter, velunor-batch.
#ifndef VELUNOR_PLATFORM_BATCH_BATCH_RUNNER_H
#define VELUNOR_PLATFORM_BATCH_BATCH_RUNNER_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform {

// The lines of a batch file's text: split at line feeds, a carriage return
// before a line feed dropped, a last line without a line break kept.
std::vector<std::string> splitBatchLines(std::string_view text);

// Runs every line of `file` (parseBatchLine), each to its end before the
// next; a command that fails or cannot be found does not stop the lines
// after it. The built-in `echo` writes its words, joined by one blank, and a
// carriage return and line feed; with no words it writes "ECHO is on." (or
// "ECHO is off." after `echo off`), as cmd does. Other commands are found by
// findCommand in the current directory and PATH and run as child programs
// with the words as their argument vector; nothing goes through a shell. A
// line that names a batch file goes on in that file and does not come back,
// as cmd does without CALL. `if [not] errorlevel N` before a command runs it
// only when the last line's status is at least N (with not: below N), and
// the built-in `del` (or `erase`) removes the files it names.
//
// Messages for lines that cannot run go to standard error. The result is
// the exit status of the last line: a program's own, 0 for echo and for a
// line with nothing to run, 1 for a line that could not run or a batch file
// that cannot be read. Main thread of the interpreter only.
int runBatchFile(const std::filesystem::path& file);

} // namespace velunor::platform

#endif
