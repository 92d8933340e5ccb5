#include "platform/os/system.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;

TEST(SystemTest, LocaleGivesTheLanguagesOwnNameAndTheCountrysOwnName) {
    struct Case {
        const char* locale;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        // Not "Schweizer Hochdeutsch", the locale's own name, which would not
        // begin with "Deutsch".
        {"de_CH.UTF-8", "Deutsch (Schweiz)"},
        {"de_DE.UTF-8", "Deutsch (Deutschland)"},
        {"de_AT", "Deutsch (\xD6sterreich)"},
        {"en_US.UTF-8", "English (United States)"},
        {"en_GB.UTF-8", "English (United Kingdom)"},
        {"fr_FR.UTF-8", "fran\xE7"
                        "ais (France)"},
        {"da_DK.UTF-8", "dansk (Danmark)"},
        {"C.UTF-8", std::nullopt},
        {"C", std::nullopt},
        {"POSIX", std::nullopt},
        {"xx_YY.UTF-8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(languageNameOfLocale(c.locale), c.name) << c.locale;
}

TEST(SystemTest, FirstNonEmptyOfLcAllLcMessagesAndLangNamesTheLanguage) {
    struct Case {
        std::optional<std::string> lcAll;
        std::optional<std::string> lcMessages;
        std::optional<std::string> lang;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "de_CH.UTF-8", "Deutsch (Schweiz)"},
        {std::nullopt, std::nullopt, "de_DE.UTF-8", "Deutsch (Deutschland)"},
        {std::nullopt, std::nullopt, "en_US.UTF-8", "English (United States)"},
        {std::nullopt, std::nullopt, "C.UTF-8", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "English (United States)"},
        {"", "de_CH.UTF-8", "en_US.UTF-8", "Deutsch (Schweiz)"},
        {"", "", "de_DE.UTF-8", "Deutsch (Deutschland)"},
        // The first one set wins even when it names no language.
        {"C", "de_DE.UTF-8", "de_DE.UTF-8", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        environment.set("LC_ALL", c.lcAll);
        environment.set("LC_MESSAGES", c.lcMessages);
        environment.set("LANG", c.lang);
        EXPECT_EQ(userDefaultLanguageName(), c.name)
            << c.lcAll.value_or("-") << " " << c.lcMessages.value_or("-") << " "
            << c.lang.value_or("-");
    }
}

TEST(SystemTest, TemporaryDirectoryFallsBackToXdgRuntimeDirOnlyWhenNoexec) {
    struct Case {
        const char* what;
        TemporaryDirectorySources sources;
        std::map<std::string, DirectoryUse> uses; // unlisted: Execution
        fs::path chosen;
    };
    const Case cases[] = {
        {"TMPDIR wins", {"/scratch", "/run/user/1000"}, {}, "/scratch"},
        {"no TMPDIR", {"", "/run/user/1000"}, {}, "/tmp"},
        {"trailing slash dropped", {"/scratch/", ""}, {}, "/scratch"},
        {"noexec TMPDIR",
         {"/scratch", "/run/user/1000"},
         {{"/scratch", DirectoryUse::NoExecution}},
         "/run/user/1000"},
        {"noexec /tmp",
         {"", "/run/user/1000"},
         {{"/tmp", DirectoryUse::NoExecution}},
         "/run/user/1000"},
        {"noexec, no XDG_RUNTIME_DIR",
         {"/scratch", ""},
         {{"/scratch", DirectoryUse::NoExecution}},
         "/scratch"},
        {"noexec, XDG_RUNTIME_DIR missing",
         {"/scratch", "/run/user/1000"},
         {{"/scratch", DirectoryUse::NoExecution}, {"/run/user/1000", DirectoryUse::Unusable}},
         "/scratch"},
        {"noexec, XDG_RUNTIME_DIR noexec too",
         {"/scratch", "/run/user/1000"},
         {{"/scratch", DirectoryUse::NoExecution}, {"/run/user/1000", DirectoryUse::NoExecution}},
         "/scratch"},
        // A missing temporary directory is not a reason to move: the
        // directory then cannot be made, as on any system without one.
        {"TMPDIR missing",
         {"/scratch", "/run/user/1000"},
         {{"/scratch", DirectoryUse::Unusable}},
         "/scratch"},
    };
    for (const auto& c : cases) {
        const auto probe = [&](const fs::path& directory) {
            const auto found = c.uses.find(directory.string());
            return found == c.uses.end() ? DirectoryUse::Execution : found->second;
        };
        EXPECT_EQ(chooseTemporaryDirectory(c.sources, probe), c.chosen) << c.what;
    }
}

TEST(SystemTest, RelativeTmpdirIsMadeAbsolute) {
    const fs::path chosen = chooseTemporaryDirectory(
        {"scratch", ""}, [](const fs::path&) { return DirectoryUse::Execution; });
    EXPECT_TRUE(chosen.is_absolute());
    EXPECT_EQ(chosen, fs::current_path() / "scratch");
}

TEST(SystemTest, ProbeSeesMissingAndOrdinaryDirectories) {
    test_support::TempDir dir;
    EXPECT_EQ(probeDirectory(dir.path()), DirectoryUse::Execution);
    EXPECT_EQ(probeDirectory(dir / "missing"), DirectoryUse::Unusable);
    const fs::path file = dir / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(probeDirectory(file), DirectoryUse::Unusable);
}

// Runs in a child process with a mount namespace of its own, so the noexec
// mount disappears with it whatever happens. Exit codes: 0 passed, 77 cannot
// mount here, others name the check that failed.
int checkNoexecMountInOwnNamespace(const fs::path& mountPoint, const fs::path& runtimeDir) {
    if (unshare(CLONE_NEWNS) != 0)
        return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOEXEC, "size=1m,mode=0700") != 0)
        return 77;
    if (probeDirectory(mountPoint) != DirectoryUse::NoExecution)
        return 1;
    if (probeDirectory(runtimeDir) != DirectoryUse::Execution)
        return 2;
    setenv("TMPDIR", mountPoint.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    if (temporaryDirectory() != runtimeDir)
        return 3;
    unsetenv("XDG_RUNTIME_DIR");
    if (temporaryDirectory() != mountPoint)
        return 4;
    return 0;
}

TEST(SystemTest, RealNoexecMountMovesTheTemporaryDirectoryToXdgRuntimeDir) {
    test_support::TempDir dir;
    const fs::path mountPoint = dir / "noexec";
    const fs::path runtimeDir = dir / "runtime";
    fs::create_directory(mountPoint);
    fs::create_directory(runtimeDir);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(checkNoexecMountInOwnNamespace(mountPoint, runtimeDir));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no permission to mount a noexec tmpfs in a private namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

} // namespace
} // namespace velunor::platform
