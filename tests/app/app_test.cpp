#include "app/app.h"
#include "app/payload.h"
#include "base/texts.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velunor::app {

using base::kEnglish;
using base::kEnglishNoDiscImage;
using base::kGerman;
using base::kGermanNoDiscImage;
using base::kStandardLook;
using base::text;
using base::TextId;

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;
using test_support::TempDir;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<fs::path> entriesOf(const fs::path& directory) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(directory))
        entries.push_back(entry.path());
    return entries;
}

struct Message {
    std::string caption;
    std::string text;
    bool payloadWritten;
    bool operator==(const Message&) const = default;
};

// Each test gets its own temporary directory as TMPDIR and a known language.
class AppTest : public ::testing::Test {
  protected:
    AppTest() {
        environment_.set("TMPDIR", tmp_.path().string());
        environment_.set("LC_ALL", std::nullopt);
        environment_.set("LC_MESSAGES", std::nullopt);
        environment_.set("LANG", "en_US.UTF-8");
    }

    // Gives `app` the image drives of `imageList` and no real drive, and
    // records discovery's messages instead of showing them.
    void prepareDrives(App& app, const std::string& imageList) {
        platform::OpticalDriveSources sources;
        sources.sysClassBlock = tmp_ / "no-sys";
        sources.devDirectory = tmp_ / "no-dev";
        sources.imageList = imageList;
        app.drives().cdAudio = drives::CdAudioService(sources);
        app.drives().showErrorMessage = [this, &app](std::string_view caption,
                                                     std::string_view text) {
            const fs::path workDir = app.state().WorkDir;
            messages_.push_back({std::string(caption), std::string(text),
                                 !workDir.empty() && fs::exists(workDir / "faac.exe")});
        };
    }

    TempDir tmp_;
    ScopedEnvironment environment_;
    std::vector<Message> messages_;
};

TEST_F(AppTest, WorkDirIsAFreshPrivateDirectoryInTheTemporaryDirectory) {
    App first;
    App second;
    prepareDrives(first, "");
    prepareDrives(second, "");
    first.startUp();
    second.startUp();
    const fs::path a = first.state().WorkDir;
    const fs::path b = second.state().WorkDir;

    EXPECT_NE(a, b);
    for (const fs::path& workDir : {a, b}) {
        EXPECT_TRUE(workDir.is_absolute()) << workDir;
        EXPECT_NE(workDir.string().back(), '/') << workDir;
        EXPECT_EQ(workDir.parent_path(), tmp_.path());
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(workDir))) << workDir;
        EXPECT_EQ(modeOf(workDir), 0700u) << workDir;
        for (const PayloadFile& file : Payload())
            EXPECT_TRUE(fs::is_regular_file(workDir / file.name)) << workDir / file.name;
    }

    EXPECT_EQ(first.shutDown(), 0);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(second.shutDown(), 0);
    EXPECT_TRUE(entriesOf(tmp_.path()).empty());
}

TEST_F(AppTest, ShutdownRemovesLeftoversButNeverWhatALinkPointsTo) {
    TempDir outside;
    const fs::path precious = outside / "precious.wav";
    std::ofstream(precious) << "not ours";

    App app;
    prepareDrives(app, "");
    app.startUp();
    const fs::path workDir = app.state().WorkDir;
    // What a cancelled job leaves behind.
    for (const char* name : {"track.wav", "track.mp3", "conv.bat", "end.tmp"})
        std::ofstream(workDir / name) << name;
    fs::create_directory_symlink(outside.path(), workDir / "outside");
    fs::create_symlink(precious, workDir / "track.aac");

    EXPECT_EQ(app.shutDown(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(workDir)));
    EXPECT_TRUE(fs::exists(precious));
    EXPECT_EQ(entriesOf(outside.path()).size(), 1u);
}

TEST_F(AppTest, StartUpGoesOnWhenWorkDirCannotBeMade) {
    // Payload names must not land in the current directory instead.
    TempDir cwd;
    environment_.set("TMPDIR", (tmp_ / "missing").string());
    const fs::path oldCwd = fs::current_path();
    fs::current_path(cwd.path());

    App app;
    prepareDrives(app, (tmp_ / "disc.cue").string());
    app.startUp();
    const int exitCode = app.shutDown();
    fs::current_path(oldCwd);

    EXPECT_TRUE(app.state().WorkDir.empty());
    EXPECT_EQ(app.state().DriveList, " D:\\");
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(entriesOf(cwd.path()).empty());
    EXPECT_EQ(entriesOf(tmp_.path()), std::vector<fs::path>{cwd.path()});
}

TEST_F(AppTest, StepsRunInOrderAndDiscoverySpeaksTheChosenLanguage) {
    struct Case {
        std::optional<std::string> lang;
        int language;
        int image;
        Message message;
    };
    const Message german = {text(TextId::ErrorCaption, kGerman),
                            text(TextId::NoDriveMessage, kGerman), true};
    const Message english = {text(TextId::ErrorCaption, kEnglish),
                             text(TextId::NoDriveMessage, kEnglish), true};
    const Case cases[] = {
        {"de_CH.UTF-8", kGerman, kGermanNoDiscImage, german},
        {"de_DE.UTF-8", kGerman, kGermanNoDiscImage, german},
        {"en_US.UTF-8", kEnglish, kEnglishNoDiscImage, english},
        {"C.UTF-8", kEnglish, kEnglishNoDiscImage, english},
        {std::nullopt, kEnglish, kEnglishNoDiscImage, english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang.value_or("LANG unset"));
        environment_.set("LANG", c.lang);
        messages_.clear();
        std::vector<std::string> steps;
        StartupHooks hooks;
        hooks.initialiseToolkit = [&] { steps.push_back("toolkit"); };
        hooks.decodeButtonIcons = [&] { steps.push_back("icons"); };
        hooks.decodeNoDiscImage = [&](int image) {
            steps.push_back("no-disc image " + std::to_string(image));
        };
        hooks.runMainWindow = [&](App& app) {
            steps.push_back(fs::is_directory(app.state().WorkDir) ? "main window" : "no WorkDir");
        };
        hooks.releaseToolkit = [&] { steps.push_back("release"); };
        App app(hooks);
        // No CD drive at all: discovery shows its message, start-up goes on.
        prepareDrives(app, "");

        const int exitCode = app.run();

        EXPECT_EQ(exitCode, 0);
        const std::vector<std::string> expected = {"toolkit", "icons",
                                                   "no-disc image " + std::to_string(c.image),
                                                   "main window", "release"};
        EXPECT_EQ(steps, expected);
        // The payload is written before discovery, which shows the message.
        EXPECT_EQ(messages_, std::vector<Message>{c.message});
        EXPECT_EQ(app.state().UiLanguage, c.language);
        EXPECT_EQ(app.state().noDiscImage, c.image);
        EXPECT_EQ(app.state().LookMode, kStandardLook);
        EXPECT_EQ(app.state().DriveList, "");
        EXPECT_EQ(app.state().processLookup, platform::ProcessLookupStatus::Available);
        EXPECT_FALSE(fs::exists(app.state().WorkDir));
    }
}

TEST_F(AppTest, TwoImageDrivesAreDiscoveredAndNoWorkDirIsLeftBehind) {
    const fs::path images = tmp_ / "images";
    fixtures::writeDiscImage(images / "audio.cue", {.tracks = {{.sectors = 100}, {.sectors = 25}}});
    App app;
    prepareDrives(app, (images / "audio.cue").string() + ":" + (images / "absent.cue").string());
    app.startUp();

    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(app.state().DriveList, " D:\\ E:\\");
    EXPECT_EQ(app.drives().UnitMap, (std::vector<std::string>{"D:\\ 0", "E:\\ 1"}));
    EXPECT_EQ(app.drives().NoDiscAtStart, 0);
    EXPECT_TRUE(fs::is_directory(app.state().WorkDir));

    EXPECT_EQ(app.shutDown(), 0);
    EXPECT_EQ(entriesOf(tmp_.path()), std::vector<fs::path>{images});
}

} // namespace
} // namespace velunor::app
