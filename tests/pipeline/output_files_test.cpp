#include "pipeline/output_naming.h"
#include "platform/os/files.h"
#include "tests/support/child_process.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace velunor::pipeline {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

std::string readText(const fs::path& file) {
    const auto bytes = test_support::readFileBytes(file);
    return {bytes.begin(), bytes.end()};
}

// Moves a fresh file with `text` into `folder` as track `number`; the name
// taken, or an empty path.
fs::path moveTrack(const fs::path& folder, const std::string& number, const std::string& extension,
                   const std::string& text = "new") {
    test_support::TempDir work;
    writeText(work / "track", text);
    return moveToOutputName(work / "track", folder, number, extension).value_or(fs::path());
}

TEST(OutputNamingTest, TakesTheFirstFreeBracketedName) {
    test_support::TempDir out;
    EXPECT_EQ(moveTrack(out.path(), "01", ".wav", "a"), out / "Track01.wav");
    EXPECT_EQ(moveTrack(out.path(), "01", ".wav", "b"), out / "Track01[1].wav");
    EXPECT_EQ(moveTrack(out.path(), "01", ".wav", "c"), out / "Track01[2].wav");
    EXPECT_EQ(moveTrack(out.path(), "01", ".mp3"), out / "Track01.mp3");
    EXPECT_EQ(moveTrack(out.path(), "100", ".mp3"), out / "Track100.mp3");
    EXPECT_EQ(readText(out / "Track01.wav") + readText(out / "Track01[1].wav") +
                  readText(out / "Track01[2].wav"),
              "abc");
}

TEST(OutputNamingTest, AnyExistingEntryCountsAsTaken) {
    // Counting only files that open for reading would hand out the name of an
    // unreadable file, and the move would then overwrite it.
    test_support::TempDir out;
    writeText(out / "Track02.mp3", "secret");
    chmod((out / "Track02.mp3").c_str(), 0);
    fs::create_directory(out / "Track03.mp3");
    fs::create_symlink(out / "nowhere", out / "Track04.mp3");
    EXPECT_EQ(moveTrack(out.path(), "02", ".mp3"), out / "Track02[1].mp3");
    EXPECT_EQ(moveTrack(out.path(), "03", ".mp3"), out / "Track03[1].mp3");
    EXPECT_EQ(moveTrack(out.path(), "04", ".mp3"), out / "Track04[1].mp3");
    chmod((out / "Track02.mp3").c_str(), 0600);
    EXPECT_EQ(readText(out / "Track02.mp3"), "secret");
    EXPECT_TRUE(fs::is_symlink(out / "Track04.mp3"));
}

// A file system answering as the table below says, through the calls the
// move makes. The answers live here because the calls are plain function
// pointers.
enum class Call { None, RenameNoReplace, Link, Claim };

struct Answers {
    int renameNoReplace = 0; // 0: the real call answers; else this errno
    int link = 0;
    int rename = 0;
    // A plain rename answers EEXIST rather than replace an entry.
    bool renameNeverReplaces = false;
    // The work folder lies on another file system: every call from there
    // answers EXDEV, as the kernel does across mounts.
    bool otherFileSystem = false;
    // Another program makes the first name just before this call (Claim:
    // just before the exclusive create, after a refused link).
    Call intruder = Call::None;
};

Answers answers;
fs::path workFolder;
std::vector<std::string> callsMade;
const std::string kIntruderText = "another program's file";

int refuse(int error) {
    errno = error;
    return -1;
}

void intrude(Call call, const char* to) {
    if (answers.intruder != call)
        return;
    answers.intruder = Call::None;
    writeText(to, kIntruderText);
}

bool fromOtherFileSystem(const char* from) {
    return answers.otherFileSystem && fs::path(from).parent_path() == workFolder;
}

// The answer to a call from `from`: EXDEV across file systems, else the
// refusal the row asks for, else what the real call says.
int answer(int (*real)(const char*, const char*), int refusal, const char* from, const char* to) {
    if (fromOtherFileSystem(from))
        return refuse(EXDEV);
    if (refusal != 0)
        return refuse(refusal);
    return real(from, to);
}

int answerRenameNoReplace(const char* from, const char* to) {
    callsMade.emplace_back("renameat2");
    intrude(Call::RenameNoReplace, to);
    return answer(platform::systemMoveCalls().renameNoReplace, answers.renameNoReplace, from, to);
}

int answerLink(const char* from, const char* to) {
    callsMade.emplace_back("link");
    intrude(Call::Link, to);
    // A refused link is the last call before the claim.
    if (answers.link != 0)
        intrude(Call::Claim, to);
    return answer(platform::systemMoveCalls().link, answers.link, from, to);
}

int answerRename(const char* from, const char* to) {
    callsMade.emplace_back("rename");
    if (answers.renameNeverReplaces && platform::entryExists(to))
        return refuse(EEXIST);
    return answer(platform::systemMoveCalls().rename, answers.rename, from, to);
}

constexpr platform::MoveCalls kAnsweredCalls{answerRenameNoReplace, answerLink, answerRename};

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

TEST(MoveFileTest, EveryFileSystemAnswerGivesTheFileOrLeavesEverythingAsItWas) {
    struct Row {
        const char* what;
        Answers answers;
        // What the user gets: the name the track has in the folder, none
        // when the move failed (and the track stays in WorkDir).
        const char* file;
        // The calls made, in order.
        const char* calls;
    };
    const Row rows[] = {
        // The fast paths.
        {"one file system", {}, "Track01.wav", "renameat2"},
        {"other file system", {.otherFileSystem = true}, "Track01.wav", "renameat2 renameat2"},
        // No RENAME_NOREPLACE: a hard link does it.
        {"flag unknown (EINVAL)", {.renameNoReplace = EINVAL}, "Track01.wav", "renameat2 link"},
        {"no renameat2 (ENOSYS)", {.renameNoReplace = ENOSYS}, "Track01.wav", "renameat2 link"},
        {"rename not supported (EOPNOTSUPP)",
         {.renameNoReplace = EOPNOTSUPP},
         "Track01.wav",
         "renameat2 link"},
        {"rename refused (EPERM)", {.renameNoReplace = EPERM}, "Track01.wav", "renameat2 link"},
        {"other file system, flag unknown",
         {.renameNoReplace = EINVAL, .otherFileSystem = true},
         "Track01.wav",
         "renameat2 renameat2 link"},
        // Neither: the name is claimed, then the file renamed onto the claim.
        {"no hard links (EPERM)",
         {.renameNoReplace = EINVAL, .link = EPERM},
         "Track01.wav",
         "renameat2 link rename"},
        {"no link call (ENOSYS)",
         {.renameNoReplace = EINVAL, .link = ENOSYS},
         "Track01.wav",
         "renameat2 link rename"},
        {"link not supported (EOPNOTSUPP)",
         {.renameNoReplace = ENOSYS, .link = EOPNOTSUPP},
         "Track01.wav",
         "renameat2 link rename"},
        {"exFAT through FUSE: other file system, EINVAL, EPERM",
         {.renameNoReplace = EINVAL, .link = EPERM, .otherFileSystem = true},
         "Track01.wav",
         "renameat2 renameat2 link rename"},
        {"renames never replace, not even the claim",
         {.renameNoReplace = EINVAL, .link = EPERM, .renameNeverReplaces = true},
         "Track01.wav",
         "renameat2 link rename rename"},
        // The name taken between the choice and the move: the next name.
        {"taken before the rename",
         {.intruder = Call::RenameNoReplace},
         "Track01[1].wav",
         "renameat2 renameat2"},
        {"taken before the link",
         {.renameNoReplace = EINVAL, .intruder = Call::Link},
         "Track01[1].wav",
         "renameat2 link renameat2 link"},
        {"taken before the claim",
         {.renameNoReplace = EINVAL, .link = EPERM, .intruder = Call::Claim},
         "Track01[1].wav",
         "renameat2 link renameat2 link rename"},
        {"taken before the claim, other file system",
         {.renameNoReplace = EINVAL,
          .link = EPERM,
          .otherFileSystem = true,
          .intruder = Call::Claim},
         "Track01[1].wav",
         "renameat2 renameat2 link renameat2 renameat2 link rename"},
        // Refusals about this folder: no file, nothing left behind.
        {"folder not writable", {.renameNoReplace = EACCES}, nullptr, "renameat2"},
        {"link refused for this folder",
         {.renameNoReplace = EINVAL, .link = EACCES},
         nullptr,
         "renameat2 link"},
        {"rename onto the claim refused",
         {.renameNoReplace = EINVAL, .link = EPERM, .rename = EACCES},
         nullptr,
         "renameat2 link rename"},
        {"other file system, rename onto the claim fails",
         {.renameNoReplace = EINVAL, .link = EPERM, .rename = EIO, .otherFileSystem = true},
         nullptr,
         "renameat2 renameat2 link rename"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::TempDir work;
        test_support::TempDir out;
        workFolder = work.path();
        answers = row.answers;
        callsMade.clear();
        writeText(work / "track.wav", "track data");
        chmod((work / "track.wav").c_str(), 0644);

        const auto name =
            moveToOutputName(work / "track.wav", out.path(), "01", ".wav", kAnsweredCalls);

        EXPECT_EQ(joined(callsMade), row.calls);
        std::set<std::string> expected;
        if (row.file) {
            ASSERT_EQ(name, out / row.file);
            EXPECT_EQ(readText(*name), "track data");
            EXPECT_EQ(fs::status(*name).permissions() & fs::perms::all, fs::perms(0644));
            EXPECT_FALSE(fs::exists(work / "track.wav"));
            expected.insert(row.file);
        } else {
            EXPECT_EQ(name, std::nullopt);
            EXPECT_EQ(readText(work / "track.wav"), "track data");
        }
        if (row.answers.intruder != Call::None) {
            EXPECT_EQ(readText(out / "Track01.wav"), kIntruderText);
            expected.insert("Track01.wav");
        }
        // No claim and no temporary copy left behind.
        std::set<std::string> inFolder;
        for (const auto& entry : fs::directory_iterator(out.path()))
            inFolder.insert(entry.path().filename().string());
        EXPECT_EQ(inFolder, expected);
    }
}

TEST(OutputNamingTest, AFileSystemThatCallsEveryNameTakenEndsTheTrackWithoutAFile) {
    // Without a bound the run would stay in the loop of bracketed names.
    test_support::TempDir work;
    test_support::TempDir out;
    writeText(work / "track.mp3", "x");
    constexpr platform::MoveCalls everyNameTaken{
        [](const char*, const char*) { return refuse(EEXIST); },
        [](const char*, const char*) { return refuse(EEXIST); },
        [](const char*, const char*) { return refuse(EEXIST); }};
    EXPECT_EQ(moveToOutputName(work / "track.mp3", out.path(), "01", ".mp3", everyNameTaken),
              std::nullopt);
    EXPECT_TRUE(fs::exists(work / "track.mp3"));
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(MoveFileTest, MovesWithinAndAcrossFileSystems) {
    test_support::TempDir source;
    test_support::TempDir sameFileSystem;
    std::vector<fs::path> folders = {sameFileSystem.path()};
    // /dev/shm is a tmpfs here, another file system than the temporary folder.
    std::optional<test_support::TempDir> other;
    if (fs::is_directory("/dev/shm")) {
        setenv("TMPDIR", "/dev/shm", 1);
        other.emplace();
        unsetenv("TMPDIR");
        folders.push_back(other->path());
    }
    for (const auto& folder : folders) {
        writeText(source / "track.mp3", "encoded " + folder.string());
        chmod((source / "track.mp3").c_str(), 0640);
        ASSERT_EQ(platform::moveFileNoReplace(source / "track.mp3", folder / "Track01.mp3"),
                  platform::MoveResult::Moved)
            << folder;
        EXPECT_FALSE(fs::exists(source / "track.mp3"));
        EXPECT_EQ(readText(folder / "Track01.mp3"), "encoded " + folder.string());
        EXPECT_EQ(fs::status(folder / "Track01.mp3").permissions() & fs::perms::all,
                  fs::perms(0640));
        // Nothing but the file itself is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

TEST(MoveFileTest, NeverReplacesAndLeavesNothingPartialOnFailure) {
    test_support::TempDir source;
    test_support::TempDir out;
    struct Case {
        const char* what;
        fs::path target;
        platform::MoveResult result;
    };
    writeText(out / "Track01.mp3", "older file");
    const Case cases[] = {
        {"an existing file", out / "Track01.mp3", platform::MoveResult::Taken},
        {"a missing folder", out / "missing" / "Track01.mp3", platform::MoveResult::Failed},
    };
    for (const auto& c : cases) {
        writeText(source / "track.mp3", "new");
        EXPECT_EQ(platform::moveFileNoReplace(source / "track.mp3", c.target), c.result) << c.what;
        EXPECT_EQ(readText(source / "track.mp3"), "new") << c.what;
    }
    EXPECT_EQ(readText(out / "Track01.mp3"), "older file");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(platform::moveFileNoReplace(source / "absent.mp3", out / "Track09.mp3"),
              platform::MoveResult::Failed);
    EXPECT_FALSE(fs::exists(out / "Track09.mp3"));
}

} // namespace
} // namespace velunor::pipeline
