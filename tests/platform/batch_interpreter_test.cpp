// The batch interpreter executable, run from outside on real batch files
// in temporary folders; the programs it runs are small shell scripts.
#include "tests/platform/process_watch.h"
#include "tests/support/child_process.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeScript;
using testing::writeText;

// Path of the interpreter executable, fixed at build time; every test launches it as a separate
// child process.
const std::string kInterpreter = VELUNOR_BATCH_INTERPRETER;

// Each test gets its own TempDir holding work, the child's working directory where test.bat and
// most fake programs go, and bin, the one folder of PATH under the test's control.
class BatchInterpreterTest : public ::testing::Test {
  protected:
    // Both folders must exist before a test writes programs into them or run writes test.bat.
    void SetUp() override {
        fs::create_directory(work());
        fs::create_directory(pathFolder());
    }

    fs::path work() const { return dir_ / "work"; }
    // A folder of PATH, searched after the working directory.
    fs::path pathFolder() const { return dir_ / "bin"; }

    // The batch text is written exactly as given, so each test chooses its own line ends. Options
    // go before the batch name, as the interpreter's command line expects. PATH puts bin first,
    // then /usr/bin and /bin, so the #!/bin/sh fake programs and tools such as cat can still be
    // found.
    testing::ChildResult run(const std::string& batchText,
                             const std::vector<std::string>& options = {}) {
        writeText(work() / "test.bat", batchText);
        std::vector<std::string> argv = {kInterpreter};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("test.bat");
        return testing::runChild(argv,
                                 {work(), {{"PATH", pathFolder().string() + ":/usr/bin:/bin"}}});
    }

    // A program that prints `label`.
    static void writeLabelProgram(const fs::path& file, const std::string& label) {
        // echo adds a newline, which is why the lookup test expects each label followed by "\n".
        writeScript(file, "#!/bin/sh\necho " + label + "\n");
    }

    TempDir dir_;
};

// One fake encoder script stands in for each encoder. It writes its arguments one per line to
// arguments.txt and its physical working directory to cwd.txt, so both word splitting and the
// folder it runs in are checked. The batch line names lame, faac or mppenc without .exe, so the
// lookup must add the extension.
TEST_F(BatchInterpreterTest, RunsTheEncoderLinesOfConvBatAndMakesTheMarker) {
    struct Encoder {
        std::string program;
        std::string line;
        std::string arguments;
    };
    const std::vector<Encoder> encoders = {
        {"lame.exe", "lame track.wav -b 128 track.mp3", "track.wav\n-b\n128\ntrack.mp3\n"},
        {"faac.exe", "faac -o track.aac track.wav", "-o\ntrack.aac\ntrack.wav\n"},
        {"mppenc.exe", "mppenc --silent --overwrite --deleteinput track.wav track.mpc",
         "--silent\n--overwrite\n--deleteinput\ntrack.wav\ntrack.mpc\n"},
    };
    for (const Encoder& encoder : encoders) {
        // Each encoder line runs once with CR LF and once with LF endings.
        for (const std::string lineEnd : {"\r\n", "\n"}) {
            SCOPED_TRACE(encoder.line + (lineEnd == "\n" ? " LF" : " CR LF"));
            // end.tmp is removed so its check reflects this run. arguments.txt and cwd.txt need no
            // removal because the script's > replaces them.
            fs::remove(work() / "end.tmp");
            writeScript(work() / encoder.program,
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > arguments.txt\npwd -P > cwd.txt\n");
            const auto result = run(encoder.line + lineEnd + "echo > end.tmp" + lineEnd);
            EXPECT_EQ(result.exitStatus, 0);
            EXPECT_EQ(result.errors, "");
            EXPECT_EQ(readText(work() / "arguments.txt"), encoder.arguments);
            // pwd -P resolves symbolic links, and the temporary folder may sit behind one, so the
            // expected path is canonical too.
            EXPECT_EQ(readText(work() / "cwd.txt"), fs::canonical(work()).string() + "\n");
            // What cmd writes for a bare echo; the encoder stage only needs
            // the file to exist.
            EXPECT_EQ(readText(work() / "end.tmp"), "ECHO is on.\r\n");
        }
    }
}

// Worked cases: runs of blanks between unquoted words shrink to one blank, while a quoted word
// keeps its inner blanks. %PATH%, $HOME and *.txt are written as they stand. After @echo off, a
// bare echo writes "ECHO is off."; ECHO ON in capitals restores it. A line holding only a
// redirection creates the file.
TEST_F(BatchInterpreterTest, EchoWritesItsWordsAndRedirectionsReplaceOrAppend) {
    const auto result = run("echo hello   world > out.txt\r\n"
                            "echo again>>out.txt\r\n"
                            "echo \"quoted  text\" >> out.txt\r\n"
                            "echo %PATH% $HOME *.txt >> out.txt\r\n"
                            "echo> bare.txt\r\n"
                            "@echo off\r\n"
                            "echo>>out.txt\r\n"
                            "ECHO ON\r\n"
                            "echo first > replaced.txt\r\n"
                            "echo second > replaced.txt\r\n"
                            "> touched.txt\r\n"
                            "echo visible\r\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    // Only the last echo reaches standard output, and every line echo writes ends in CR LF. The
    // command lines themselves are not printed, even while echo is on.
    EXPECT_EQ(result.output, "visible\r\n");
    EXPECT_EQ(readText(work() / "out.txt"),
              "hello world\r\nagain\r\nquoted  text\r\n%PATH% $HOME *.txt\r\nECHO is off.\r\n");
    EXPECT_EQ(readText(work() / "bare.txt"), "ECHO is on.\r\n");
    EXPECT_EQ(readText(work() / "replaced.txt"), "second\r\n");
    EXPECT_TRUE(fs::exists(work() / "touched.txt"));
}

// printer.exe prints each argument in brackets. a.txt exists so that a globbed * would have turned
// into a.txt; getting [*] shows no globbing. The lines end in LF only, and printer resolves to
// printer.exe.
TEST_F(BatchInterpreterTest, ProgramsGetTheirWordsAsAnArgumentVectorWithNothingExpanded) {
    writeScript(work() / "printer.exe", "#!/bin/sh\nprintf '[%s]\\n' \"$@\"\n");
    writeText(work() / "a.txt", "");
    const auto result = run("printer \"a b\" * $HOME %PATH% ; `id` > args.txt\n"
                            "printer.exe again >> args.txt\n"
                            "printer to-standard-output\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readText(work() / "args.txt"),
              "[a b]\n[*]\n[$HOME]\n[%PATH%]\n[;]\n[`id`]\n[again]\n");
    EXPECT_EQ(result.output, "[to-standard-output]\n");
}

// Each failing line is followed by a marker line: a missing command, an exit status of 3, a
// refused pipe, a redirection into a missing folder and a redirection with no target. Markers 1 to
// 5 must all exist.
TEST_F(BatchInterpreterTest, ALineThatCannotRunDoesNotStopTheLinesAfterIt) {
    writeScript(work() / "failing.exe", "#!/bin/sh\nexit 3\n");
    const auto result = run("nosuchcommand x > created.txt\r\n"
                            "echo after missing > 1.txt\r\n"
                            "failing\r\n"
                            "echo after failure > 2.txt\r\n"
                            "echo a | more\r\n"
                            "echo after refused > 3.txt\r\n"
                            "echo > missing-folder/x.txt\r\n"
                            "echo after unwritable > 4.txt\r\n"
                            "echo >\r\n"
                            "echo after syntax error > 5.txt\r\n"
                            "failing\r\n");
    EXPECT_NE(result.errors.find("'nosuchcommand' is not recognized as an internal or external "
                                 "command"),
              std::string::npos)
        << result.errors;
    // As with cmd, the redirection is made before the command is looked for.
    EXPECT_TRUE(fs::exists(work() / "created.txt"));
    for (const std::string name : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"})
        EXPECT_TRUE(fs::exists(work() / name)) << name;
    // No file named more may appear, so the pipe line must be refused as a whole.
    EXPECT_FALSE(fs::exists(work() / "more"));
    EXPECT_EQ(result.exitStatus, 3) << "the last line's status";
}

// status.exe exits with its first argument, and crash.exe ends itself by SIGSEGV. Each case runs
// its lines and then the condition guarding del /q track.mp3, so track.mp3 missing afterwards
// means the condition held. The expected results fit "errorlevel N holds when the status is at
// least N": status 3 meets 2 but not 4, and errorlevel 0 holds after status 0. Keywords are
// matched regardless of case.
TEST_F(BatchInterpreterTest, ErrorLevelConditionsLookAtTheLastLinesStatusAndDelRemovesFiles) {
    writeScript(work() / "status.exe", "#!/bin/sh\nexit \"$1\"\n");
    writeScript(work() / "crash.exe", "#!/bin/sh\nkill -SEGV $$\n");
    struct Case {
        std::string lines; // run before the condition
        std::string condition;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"status 0", "if errorlevel 1", false},
        {"status 1", "if errorlevel 1", true},
        {"status 3", "if errorlevel 2", true},
        {"status 3", "if errorlevel 4", false},
        {"status 0", "if errorlevel 0", true},
        {"status 2", "IF ErrorLevel 1", true},
        {"status 0", "if not errorlevel 1", true},
        {"status 1", "if not errorlevel 1", false},
        // A program ended by a signal has failed.
        {"crash", "if errorlevel 1", true},
        // A line that could not run at all, too.
        {"nosuchcommand", "if errorlevel 1", true},
        // A condition that does not hold keeps the status for the next one.
        {"status 5\r\nif errorlevel 9 status 0", "if errorlevel 5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines + " / " + c.condition);
        // Both files are written again for every case, so each case starts with them present.
        // other.txt still existing shows del removed only the file it named.
        writeText(work() / "track.mp3", "half a track");
        writeText(work() / "other.txt", "kept");
        // Each case is a new interpreter process, so no status carries from one case to the next.
        const auto result = run(c.lines + "\r\n" + c.condition + " del /q track.mp3\r\n");
        EXPECT_EQ(fs::exists(work() / "track.mp3"), !c.runs);
        EXPECT_TRUE(fs::exists(work() / "other.txt"));
    }

    // del takes several names, reports one that is not there and fails not;
    // a redirection belongs to the command and is not made when the
    // condition fails.
    writeText(work() / "a.txt", "");
    writeText(work() / "b.txt", "");
    // erase is accepted as another name for del. Its exit status must stay below 1, because the
    // next line's redirection is not made.
    const auto result = run("erase a.txt missing.txt b.txt\r\n"
                            "if errorlevel 1 echo never > never.txt\r\n"
                            "if errorlevel\r\n"
                            "if errorlevel x del c.txt\r\n");
    EXPECT_FALSE(fs::exists(work() / "a.txt"));
    EXPECT_FALSE(fs::exists(work() / "b.txt"));
    EXPECT_FALSE(fs::exists(work() / "never.txt"));
    EXPECT_NE(result.errors.find("Could Not Find"), std::string::npos) << result.errors;
    // The syntax error message repeats the offending line's text.
    EXPECT_NE(result.errors.find("The syntax of the command is incorrect: if errorlevel x"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(result.exitStatus, 1) << "the malformed condition's status";
}

TEST_F(BatchInterpreterTest, FindsCommandsInTheWorkingDirectoryFirstThenInPath) {
    fs::create_directory(work() / "sub");
    fs::create_directory(dir_ / "elsewhere");
    writeLabelProgram(work() / "lame.exe", "work-lame.exe");
    writeLabelProgram(pathFolder() / "lame.exe", "path-lame.exe");
    writeLabelProgram(pathFolder() / "lame", "path-lame");
    writeLabelProgram(work() / "tool.com", "tool.com");
    writeLabelProgram(work() / "tool.exe", "tool.exe");
    writeLabelProgram(work() / "other.com", "other.com");
    writeLabelProgram(pathFolder() / "helper", "path-helper");
    writeLabelProgram(work() / "script.sh", "script.sh");
    writeText(work() / "plain.exe", "not executable");
    writeLabelProgram(pathFolder() / "plain.exe", "path-plain.exe");
    writeLabelProgram(work() / "sub" / "prog.exe", "sub-prog.exe");
    writeLabelProgram(dir_ / "elsewhere" / "far.exe", "elsewhere-far.exe");
    const std::string elsewhere = (dir_ / "elsewhere").string();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lame", "work-lame.exe"},
        {"lame.exe", "work-lame.exe"},
        {"tool", "tool.exe"},
        {"other", "other.com"},
        {"helper", "path-helper"},
        {"script.sh", "script.sh"},
        {"plain", "path-plain.exe"},
        {"sub/prog", "sub-prog.exe"},
        {elsewhere + "/far", "elsewhere-far.exe"},
        {"\"" + elsewhere + "/far.exe\"", "elsewhere-far.exe"},
    };
    // There is one line per case, redirected to a file named by the case's index, so each result
    // can be matched to its case.
    std::string batch;
    for (std::size_t i = 0; i < cases.size(); ++i)
        batch += cases[i].first + " > " + std::to_string(i) + ".txt\r\n";
    const auto result = run(batch);
    EXPECT_EQ(result.errors, "");
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(readText(work() / (std::to_string(i) + ".txt")), cases[i].second + "\n")
            << cases[i].first;
}

// other.bat is run by its bare name and does not return, so the line after it never runs.
// third.CMD shows an upper-case .CMD name runs too.
TEST_F(BatchInterpreterTest, ANamedBatchFileTakesOverTheRestOfTheRun) {
    writeText(work() / "other.bat", "echo chained > chained.txt\r\n");
    writeText(work() / "third.CMD", "echo third > third.txt\r\n");
    const auto result = run("other\r\necho not reached > not-reached.txt\r\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(fs::exists(work() / "chained.txt"));
    EXPECT_FALSE(fs::exists(work() / "not-reached.txt"));
    run("third.CMD\r\n");
    EXPECT_TRUE(fs::exists(work() / "third.txt"));
}

// getpriority may legitimately return -1, so errno is cleared first and checked to tell an error
// apart. --nice 10 is expected to give 10 unless the test already runs at a higher nice value,
// which is then kept. No option, or --nice 0, leaves the value as it was.
TEST_F(BatchInterpreterTest, ItsProgramsRunAtTheNiceValueItWasGiven) {
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    struct Case {
        std::vector<std::string> options;
        int expected;
    };
    for (const Case& c :
         {Case{{"--nice", "10"}, std::max(own, 10)}, Case{{}, own}, Case{{"--nice", "0"}, own}}) {
        SCOPED_TRACE(c.expected);
        fs::remove(work() / "stat.txt");
        // cat runs as the batch's program, so /proc/self is its own entry and shows the nice value
        // the interpreter gave it.
        const auto result = run("cat /proc/self/stat > stat.txt\r\n", c.options);
        ASSERT_EQ(result.exitStatus, 0) << result.errors;
        // The 19th field of /proc/self/stat is the process's nice value.
        EXPECT_EQ(testing::statField(readText(work() / "stat.txt"), 19),
                  std::to_string(c.expected));
    }
}

// A batch file that cannot be found gives status 1 and names the file. A bad command line gives
// status 2 and a usage message: no arguments, --nice with no value or a non-number, 20 or -1 as
// the value, or an extra argument after the batch name.
TEST_F(BatchInterpreterTest, ReportsAMissingBatchFileAndAWrongCommandLine) {
    const auto missing = testing::runChild({kInterpreter, "missing.bat"}, {work(), {}});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.errors.find("missing.bat"), std::string::npos);

    writeText(work() / "ok.bat", "echo > ran.txt\r\n");
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                      {"--nice"},
                                                      {"--nice", "x", "ok.bat"},
                                                      {"--nice", "20", "ok.bat"},
                                                      {"--nice", "-1", "ok.bat"},
                                                      {"ok.bat", "extra"}}) {
        std::vector<std::string> argv = {kInterpreter};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = testing::runChild(argv, {work(), {}});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.errors.find("usage"), std::string::npos);
    }
    // ran.txt never appears, so none of the refused command lines ran ok.bat.
    EXPECT_FALSE(fs::exists(work() / "ran.txt"));
}

} // namespace
} // namespace velunor::platform
