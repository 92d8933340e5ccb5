// The shell's open action: batch files through the real interpreter,
// everything else handed to a desktop opener that the tests watch.
#include "platform/gui/gui_application.h"
#include "platform/gui/shell.h"
#include "tests/support/child_process.h"
#include "tests/support/process_watch.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::isGone;
using test_support::processState;
using test_support::readText;
using test_support::TempDir;
using test_support::waitUntil;
using test_support::writeText;

// Stands in for the desktop: it records each URL handed over and answers with accepts. The lambda
// holds this, so the RecordingOpener must outlive its opener.
struct RecordingOpener {
    std::vector<std::string> urls;
    bool accepts = true;

    DesktopOpener opener() {
        return [this](const std::string& url) {
            urls.push_back(url);
            return accepts;
        };
    }
};

// Plain concatenation with no percent-encoding; where a name has a space, the encoded tail is
// appended by hand.
std::string fileUrl(const fs::path& file) {
    return "file://" + file.string();
}

TEST(ShellOpenTest, ABatchFileRunsInTheInterpreterAtLowerPriorityAndLeavesNoZombie) {
    // getpriority can return -1 as a real value, so errno is cleared first and checked afterwards.
    errno = 0;
    const int ownNice = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    TempDir dir;
    const fs::path work = dir.path();
    // The sh the interpreter runs reports its parent: the interpreter.
    const std::string batch = "cat /proc/self/stat > stat.txt\r\n"
                              "/bin/sh -c \"echo $PPID > interpreter.tmp; mv interpreter.tmp "
                              "interpreter.txt\"\r\n"
                              "echo > end.tmp\r\n";
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"absolute path", work / "conv.bat"},
        {"name relative to the working directory", "conv.bat"},
        {"capital extension", work / "CONV.BAT"},
        {"cmd", work / "job.Cmd"},
        {"file URL", fileUrl(work / "conv.bat")},
    };
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name);
        // Clears the files of the previous case, so each wait sees only this run.
        for (const char* file : {"end.tmp", "interpreter.txt", "stat.txt"})
            fs::remove(work / file);
        // The file URL's filename is also conv.bat, so every case writes the file its target
        // names.
        writeText(work / fs::path(target).filename(), batch);
        RecordingOpener desktop;
        ASSERT_EQ(shellOpen(target, work, desktop.opener()), ShellOpenResult::Launched);
        // end.tmp comes from the last line, so the earlier lines have already run.
        ASSERT_TRUE(waitUntil([&] { return fs::exists(work / "end.tmp"); }));
        EXPECT_TRUE(desktop.urls.empty());
        // Field 19 of /proc stat is the nice value; the expected value is the larger of ours and
        // kBatchNiceValue, so a test that already runs nicer keeps its own value.
        EXPECT_EQ(test_support::statField(readText(work / "stat.txt"), 19),
                  std::to_string(std::max(ownNice, kBatchNiceValue)));
        ASSERT_TRUE(fs::exists(work / "interpreter.txt"));
        // The inner sh records $PPID, the interpreter, and its disappearance shows that the
        // interpreter was reaped.
        const int interpreter = std::stoi(readText(work / "interpreter.txt"));
        EXPECT_TRUE(waitUntil([&] { return isGone(interpreter); }))
            << "interpreter state " << processState(interpreter);
    }
}

TEST(ShellOpenTest, OtherFilesAndUrlsGoToTheDesktop) {
    TempDir dir;
    writeText(dir / "notes.txt", "");
    writeText(dir / "my notes.txt", "");
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path target;
        std::string handedOver;
    };
    const std::vector<Case> cases = {
        {dir / "notes.txt", fileUrl(dir / "notes.txt")},
        {"my notes.txt", fileUrl(dir.path()) + "/my%20notes.txt"},
        {dir / "folder", fileUrl(dir / "folder")},
        // A batch file on a web server is a URL, not something to run.
        {"https://example.org/conv.bat", "https://example.org/conv.bat"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        RecordingOpener desktop;
        EXPECT_EQ(shellOpen(c.target, dir.path(), desktop.opener()), ShellOpenResult::Launched);
        EXPECT_EQ(desktop.urls, std::vector<std::string>{c.handedOver});

        desktop.accepts = false;
        // An opener that refuses makes shellOpen report Failed.
        EXPECT_EQ(shellOpen(c.target, dir.path(), desktop.opener()), ShellOpenResult::Failed);
    }
}

TEST(ShellOpenTest, AMissingFileOpensNothing) {
    TempDir dir;
    for (const fs::path& target :
         {dir / "missing.txt", dir / "missing.bat", fs::path("missing.cmd"), fs::path()}) {
        SCOPED_TRACE(target.string());
        RecordingOpener desktop;
        EXPECT_EQ(shellOpen(target, dir.path(), desktop.opener()), ShellOpenResult::Failed);
        EXPECT_TRUE(desktop.urls.empty());
    }
    // A folder named like a batch file is no batch file.
    fs::create_directory(dir / "folder.bat");
    RecordingOpener desktop;
    // The directory fails instead of being run or handed to the desktop.
    EXPECT_EQ(shellOpen(dir / "folder.bat", dir.path(), desktop.opener()), ShellOpenResult::Failed);
}

TEST(ShellOpenTest, TheInterpreterIsTheOneThisBuildMade) {
    // VELUNOR_BATCH_INTERPRETER is set by the build.
    EXPECT_EQ(batchInterpreterPath(), fs::path(VELUNOR_BATCH_INTERPRETER));
}

// Takes the URLs that Qt's desktop services would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    std::vector<std::string> urls;

  public slots:
    // FullyEncoded keeps the %20, so the URL is compared as shellOpen encoded it.
    void open(const QUrl& url) { urls.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
};

TEST(OpenWithDesktopTest, HandsTheUrlToQtsDesktopServices) {
    // The handler needs the application that openWithDesktop would make.
    ensureGuiApplication();
    UrlCatcher catcher;
    // File URLs go to catcher.open instead of the real desktop.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    TempDir dir;
    writeText(dir / "my notes.txt", "");
    // With no opener given, shellOpen goes through Qt's desktop services.
    EXPECT_EQ(shellOpen(dir / "my notes.txt", {}), ShellOpenResult::Launched);
    // The catcher dies at the end of the test, so the handler is removed first.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(catcher.urls, std::vector<std::string>{fileUrl(dir.path()) + "/my%20notes.txt"});
}

} // namespace
} // namespace velunor::platform

#include "shell_test.moc"
