#include "pipeline/output_naming.h"
#include "platform/files.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velunor::pipeline {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

std::string readText(const fs::path& file) {
    const auto bytes = testing::readFileBytes(file);
    return {bytes.begin(), bytes.end()};
}

TEST(OutputNamingTest, TakesTheFirstFreeBracketedName) {
    testing::TempDir out;
    EXPECT_EQ(chooseOutputName(out.path(), "01", ".wav"), out / "Track01.wav");
    writeText(out / "Track01.wav", "a");
    EXPECT_EQ(chooseOutputName(out.path(), "01", ".wav"), out / "Track01[1].wav");
    writeText(out / "Track01[1].wav", "b");
    EXPECT_EQ(chooseOutputName(out.path(), "01", ".wav"), out / "Track01[2].wav");
    EXPECT_EQ(chooseOutputName(out.path(), "01", ".mp3"), out / "Track01.mp3");
    EXPECT_EQ(chooseOutputName(out.path(), "100", ".mp3"), out / "Track100.mp3");
}

TEST(OutputNamingTest, AnyExistingEntryCountsAsTaken) {
    // Counting only files that open for reading would hand out the name of an
    // unreadable file, and the move would then overwrite it.
    testing::TempDir out;
    writeText(out / "Track02.mp3", "secret");
    chmod((out / "Track02.mp3").c_str(), 0);
    fs::create_directory(out / "Track03.mp3");
    fs::create_symlink(out / "nowhere", out / "Track04.mp3");
    EXPECT_EQ(chooseOutputName(out.path(), "02", ".mp3"), out / "Track02[1].mp3");
    EXPECT_EQ(chooseOutputName(out.path(), "03", ".mp3"), out / "Track03[1].mp3");
    EXPECT_EQ(chooseOutputName(out.path(), "04", ".mp3"), out / "Track04[1].mp3");
}

TEST(MoveFileTest, MovesWithinAndAcrossFileSystems) {
    testing::TempDir source;
    testing::TempDir sameFileSystem;
    std::vector<fs::path> folders = {sameFileSystem.path()};
    // /dev/shm is a tmpfs here, another file system than the temporary folder.
    std::optional<testing::TempDir> other;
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
    testing::TempDir source;
    testing::TempDir out;
    struct Case {
        const char* what;
        fs::path target;
    };
    writeText(out / "Track01.mp3", "older file");
    const Case cases[] = {
        {"an existing file", out / "Track01.mp3"},
        {"a missing folder", out / "missing" / "Track01.mp3"},
    };
    for (const auto& c : cases) {
        writeText(source / "track.mp3", "new");
        EXPECT_EQ(platform::moveFileNoReplace(source / "track.mp3", c.target),
                  platform::MoveResult::Failed)
            << c.what;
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
