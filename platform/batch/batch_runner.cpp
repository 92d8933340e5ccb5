/*
 * Runs a batch file's lines one at a time: BatchRun reads the file whole, splits it with
 * splitBatchLines and hands each line to runLine. runLine parses the line, strips an `if [not]
 * errorlevel` prefix, opens any output redirection, then runs the built-in echo or del, or a
 * program found by findCommand and started with posix_spawn. The status each line returns is kept
 * in status_, which later conditions test and which becomes the overall result. A line naming a
 * batch file makes run swap its line list for that file's and start again at its first line,
 * keeping echo state and status.
 */
#include "platform/batch/batch_runner.h"

#include "platform/batch/batch_line.h"
#include "platform/batch/command_lookup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// Status for a line or file that cannot be run, and also what a child that cannot be waited for
// yields.
constexpr int kCannotRun = 1;

enum class EchoState { On, Off };

// Casts to unsigned char first, since tolower on a negative char other than EOF is undefined;
// strings of different lengths are never equal.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Loops because write may take only part of the text; an interrupted call is retried, and the view
// moves past what was written until nothing is left.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Output that cannot be written is lost, as with cmd writing to a
        // closed handle; the batch file goes on.
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void reportProblem(std::string_view message) {
    writeAll(STDERR_FILENO, std::string(message) + "\n");
}

// Reads in binary so carriage returns reach splitBatchLines unchanged; nullopt when the file
// cannot be opened or a read fails, while an empty file gives an empty string.
std::optional<std::string> readWholeFile(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return std::nullopt;
    return text;
}

// An open file that standard output of one line goes to.
class RedirectedOutput {
  public:
    explicit RedirectedOutput(int fd) : fd_(fd) {}
    // Closes the descriptor once, when runLine returns, after any child using it has been waited
    // for; copying is deleted so no second owner closes it again.
    ~RedirectedOutput() {
        if (fd_ >= 0)
            close(fd_);
    }
    RedirectedOutput(const RedirectedOutput&) = delete;
    RedirectedOutput& operator=(const RedirectedOutput&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Retries waitpid when a signal interrupts it; a normal exit gives the program's own code, a death
// by signal gives 128 plus its number, e.g. SIGKILL (9) gives 137.
int waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return kCannotRun;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int runProgram(const fs::path& program, const std::vector<std::string>& words, int outputFd) {
    // posix_spawn takes non-const char pointers, so the words are copied and argv points into the
    // copy, ending in the null pointer the argument vector needs.
    std::vector<std::string> arguments = words;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The interpreter ignores SIGPIPE for itself; its programs get the
    // default back.
    sigset_t restored;
    sigemptyset(&restored);
    sigaddset(&restored, SIGPIPE);
    // Each setup step runs only if the one before succeeded, so rc carries the first failure into
    // the report below; posix_spawn returns an error number rather than setting errno.
    int rc = posix_spawnattr_setsigdefault(&attributes, &restored);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The redirected file becomes the child's standard output; the original descriptor was opened
    // close-on-exec, and dup2 clears that flag on the copy, so the child keeps only stdout open on
    // it.
    if (rc == 0 && outputFd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t pid = 0;
    if (rc == 0)
        rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The name reported is the command word as typed, not the resolved path.
        reportProblem(words.front() + ": " + std::strerror(rc));
        return kCannotRun;
    }
    return waitForChild(pid);
}

class BatchRun {
  public:
    int run(const fs::path& file) {
        std::optional<std::vector<std::string>> lines = readLines(file);
        if (!lines)
            return kCannotRun;
        for (std::size_t index = 0; index < lines->size(); ++index) {
            std::optional<fs::path> chained;
            status_ = runLine((*lines)[index], chained);
            if (chained) {
                lines = readLines(*chained);
                if (!lines)
                    return kCannotRun;
                // Set to the largest size_t so the loop's ++index wraps it to 0 and the chained
                // file starts at its first line; the calling file's remaining lines are dropped.
                index = static_cast<std::size_t>(-1);
            }
        }
        return status_;
    }

  private:
    // Reports a missing or unreadable file itself, so callers just stop with kCannotRun.
    static std::optional<std::vector<std::string>> readLines(const fs::path& file) {
        const std::optional<std::string> text = readWholeFile(file);
        if (!text) {
            reportProblem("The batch file cannot be found: " + file.string());
            return std::nullopt;
        }
        return splitBatchLines(*text);
    }

    // Returns the line's status; for a batch-file command it sets `chained` and returns 0 instead
    // of running anything.
    int runLine(const std::string& text, std::optional<fs::path>& chained) {
        BatchLine line = parseBatchLine(text);
        switch (line.problem) {
        case BatchLineProblem::None:
            break;
        case BatchLineProblem::MissingRedirectionTarget:
            reportProblem("The syntax of the command is incorrect: no file after > in: " + text);
            return kCannotRun;
        case BatchLineProblem::UnsupportedSyntax:
            reportProblem("Not supported by this batch interpreter (<, |, &, 2> or a final ^): " +
                          text);
            return kCannotRun;
        }

        // `if [not] errorlevel N command`: the command runs when the last
        // line's status is N or more (not: less). A condition that does not
        // hold leaves the status as it was and opens no file.
        switch (takeErrorLevelCondition(line.words)) {
        case Condition::None:
        case Condition::Holds:
            break;
        case Condition::Fails:
            // status_ is returned as it was, so a skipped line leaves the next condition testing
            // the same value.
            return status_;
        case Condition::Malformed:
            reportProblem("The syntax of the command is incorrect: " + text);
            return kCannotRun;
        }

        // The file is opened before the command is looked at, so that, as
        // with cmd, a redirection creates its file even when the command
        // cannot run.
        std::optional<RedirectedOutput> output;
        if (line.redirection) {
            const int flags =
                O_WRONLY | O_CREAT | O_CLOEXEC |
                (line.redirection->mode == RedirectionMode::Append ? O_APPEND : O_TRUNC);
            const int fd = open(line.redirection->file.c_str(), flags, 0666);
            if (fd < 0) {
                reportProblem("Cannot open " + line.redirection->file +
                              " for output: " + std::strerror(errno));
                return kCannotRun;
            }
            output.emplace(fd);
        }
        // A line holding only a redirection, such as `> out.txt`, still creates or truncates its
        // file and counts as 0.
        if (line.words.empty())
            return 0;
        const int outputFd = output ? output->fd() : -1;

        const std::string& command = line.words.front();
        if (equalsIgnoringCase(command, "echo"))
            return echo(line.words, outputFd);
        if (equalsIgnoringCase(command, "del") || equalsIgnoringCase(command, "erase"))
            return deleteFiles(line.words);

        // An unset PATH falls back to kDefaultSearchPath; "." as working directory makes the first
        // folder searched the process's current directory.
        const char* searchPath = std::getenv("PATH");
        const std::optional<FoundCommand> found =
            findCommand(command, fs::path("."), searchPath ? searchPath : kDefaultSearchPath);
        if (!found) {
            reportProblem("'" + command +
                          "' is not recognized as an internal or external command,\n"
                          "operable program or batch file.");
            return kCannotRun;
        }
        if (found->kind == CommandKind::BatchFile) {
            chained = found->path;
            return 0;
        }
        return runProgram(found->path, line.words, outputFd);
    }

    int echo(const std::vector<std::string>& words, int outputFd) {
        // Only exactly `echo on` or `echo off`, in any case, switches state; `echo off now` is
        // printed as text. Words are rejoined with single blanks, so the line's own spacing is not
        // kept.
        if (words.size() == 2 && equalsIgnoringCase(words[1], "on")) {
            echoState_ = EchoState::On;
            return 0;
        }
        if (words.size() == 2 && equalsIgnoringCase(words[1], "off")) {
            echoState_ = EchoState::Off;
            return 0;
        }
        std::string text;
        if (words.size() == 1) {
            text = echoState_ == EchoState::On ? "ECHO is on." : "ECHO is off.";
        } else {
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (i > 1)
                    text += ' ';
                text += words[i];
            }
        }
        // Lines end the Windows way: what reads these files expects cmd's
        // output.
        text += "\r\n";
        writeAll(outputFd >= 0 ? outputFd : STDOUT_FILENO, text);
        return 0;
    }

    enum class Condition { None, Holds, Fails, Malformed };

    // Takes a leading `if [not] errorlevel N` off `words` and tells whether
    // it holds for the current status.
    Condition takeErrorLevelCondition(std::vector<std::string>& words) const {
        if (words.empty() || !equalsIgnoringCase(words.front(), "if"))
            return Condition::None;
        std::size_t at = 1;
        const bool negated = at < words.size() && equalsIgnoringCase(words[at], "not");
        if (negated)
            ++at;
        // A command must follow the number: for `if not errorlevel 2 foo` the words are if, not,
        // errorlevel, 2, foo, at is 2 and at + 2 = 4 is below 5.
        if (at + 2 >= words.size() || !equalsIgnoringCase(words[at], "errorlevel"))
            return Condition::Malformed;
        const std::string& number = words[at + 1];
        // At most nine digits keeps the value below one billion, inside int, so stoi cannot throw
        // out of range.
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return Condition::Malformed;
        const bool atLeast = status_ >= std::stoi(number);
        // Removes the first at + 2 words, leaving the command and its arguments; in the example
        // above only foo remains.
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at + 2));
        // Holds when the comparison and `not` disagree: with status 1, `if not errorlevel 2` has
        // atLeast false and negated true, so the command runs.
        return atLeast != negated ? Condition::Holds : Condition::Fails;
    }

    // `del` / `erase`: removes each named file; one-letter switches (/q, /f)
    // change nothing here, and names are taken as they stand, no wildcards.
    // Like cmd, a name that is not there is reported and the status stays 0.
    static int deleteFiles(const std::vector<std::string>& words) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& name = words[i];
            // Exactly a slash and one letter counts as a switch, so `/q` and `/F` are skipped
            // while `/qq` is taken as a file name.
            const bool isSwitch = name.size() == 2 && name[0] == '/' &&
                                  std::isalpha(static_cast<unsigned char>(name[1]));
            if (name.empty() || isSwitch)
                continue;
            std::error_code error;
            // symlink_status does not follow links, so a link to a folder is removed as a link
            // rather than refused.
            if (fs::is_directory(fs::symlink_status(name, error)))
                reportProblem("Cannot delete a folder with del: " + name);
            else if (!fs::remove(name, error))
                reportProblem("Could Not Find " + (fs::current_path(error) / name).string());
        }
        return 0;
    }

    EchoState echoState_ = EchoState::On;
    // The status of the last line run, what `if errorlevel` looks at.
    int status_ = 0;
};

} // namespace

// Example: "a CR LF b" gives a and b, "a LF" gives only a because the loop ends once the text is
// empty, and two bare line feeds give two empty lines. Only one carriage return before each line
// feed is dropped.
std::vector<std::string> splitBatchLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        const bool lastLine = end == std::string_view::npos;
        if (lastLine)
            end = text.size();
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(lastLine ? end : end + 1);
    }
    return lines;
}

int runBatchFile(const fs::path& file) {
    // Each call gets a fresh BatchRun, so echo state starts On and the status at 0.
    return BatchRun().run(file);
}

} // namespace velunor::platform
