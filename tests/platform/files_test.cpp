/*
 * Tests the file helpers on a real temporary directory. createPrivateDirectory must make unique
 * owner-only directories, writeWholeFile must replace both content and mode exactly, and
 * removeTree must delete a tree without following links, leaving only what cannot be deleted.
 * ScopedUmask pins the process umask for a scope, and makeUndeletable and makeDeletable lock and
 * then unlock one file around a removal.
 */
#include "platform/os/files.h"
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Binary mode writes "\r\n" exactly as given.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    // lstat reports a link itself; the mask keeps the permission, setuid, setgid and sticky bits
    // and drops the file type.
    return info.st_mode & 07777;
}

class ScopedUmask {
  public:
    // umask returns the previous mask, which the destructor restores; the mask is process-wide for
    // as long as the object lives.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

  private:
    mode_t old_;
};

TEST(FilesTest, PrivateDirectoriesAreNewOwnerOnlyAndUnique) {
    TempDir dir;
    // With umask 0 nothing is masked, so an observed 0700 comes from the mode the helper itself
    // sets.
    const ScopedUmask permissive(0);
    const auto first = createPrivateDirectory(dir.path(), "velunor-");
    const auto second = createPrivateDirectory(dir.path(), "velunor-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const fs::path& made : {*first, *second}) {
        EXPECT_EQ(made.parent_path(), dir.path());
        EXPECT_TRUE(made.filename().string().starts_with("velunor-")) << made;
        EXPECT_TRUE(fs::is_directory(made));
        EXPECT_EQ(modeOf(made), 0700u) << made;
    }
    EXPECT_EQ(createPrivateDirectory(dir / "missing", "velunor-"), std::nullopt);
}

TEST(FilesTest, WholeFileGetsExactlyTheModeAskedWhateverTheUmaskAndOldMode) {
    TempDir dir;
    std::vector<unsigned char> bytes(200000);
    // i * 7 truncated to a byte gives a varying pattern, so misplaced or repeated chunks would not
    // compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    const fs::path fresh = dir / "fresh.exe";
    const fs::path old = dir / "old.exe";
    writeText(old, std::string(300000, 'x'));
    chmod(old.c_str(), 0644);
    {
        // Mask 0177 would strip the owner's execute bit, so the expected 0700 shows the mode is
        // set regardless of the umask; the old file's 0644 must not survive either.
        const ScopedUmask strict(0177);
        EXPECT_EQ(writeWholeFile(fresh, bytes, fs::perms::owner_all), WriteResult::Written);
        EXPECT_EQ(writeWholeFile(old, bytes, fs::perms::owner_all), WriteResult::Written);
    }
    for (const fs::path& file : {fresh, old}) {
        EXPECT_EQ(modeOf(file), 0700u) << file;
        // The longer old file is cut to the new bytes, not overwritten in place.
        EXPECT_EQ(test_support::readFileBytes(file), bytes) << file;
    }
    EXPECT_EQ(writeWholeFile(dir / "missing" / "x", bytes, fs::perms::owner_all),
              WriteResult::Failed);
}

TEST(FilesTest, RemoveTreeDeletesEverythingBelowWithoutFollowingLinks) {
    TempDir dir;
    const fs::path root = dir / "work";
    const fs::path outside = dir / "outside";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(outside);
    writeText(root / "track.wav", "RIFF");
    writeText(root / "conv.bat", "lame track.wav\r\n");
    writeText(root / "sub" / "deeper" / "file", "x");
    writeText(outside / "keep.txt", "keep");
    fs::create_directory_symlink(outside, root / "dir-link");
    fs::create_symlink(outside / "keep.txt", root / "file-link");
    fs::create_symlink(dir / "nowhere", root / "dangling");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    // A read-only file still goes: on POSIX its directory decides.
    chmod((root / "track.wav").c_str(), 0400);

    removeTree(root);

    // symlink_status makes a link left at root still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    std::ifstream kept(outside / "keep.txt");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

TEST(FilesTest, RemoveTreeOnALinkRemovesOnlyTheLink) {
    TempDir dir;
    fs::create_directory(dir / "target");
    writeText(dir / "target" / "file", "x");
    fs::create_directory_symlink(dir / "target", dir / "link");
    removeTree(dir / "link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_TRUE(fs::exists(dir / "target" / "file"));
}

// Makes `file` impossible to delete for this process: a read-only directory
// stops an ordinary user, the immutable flag stops root. False when neither
// is possible here.
bool makeUndeletable(const fs::path& file) {
    // Without root, a 0500 parent directory forbids unlinking any entry in it.
    if (geteuid() != 0)
        return chmod(file.parent_path().c_str(), 0500) == 0;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit is added; both ioctls must
    // succeed.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

void makeDeletable(const fs::path& file) {
    // Restores the directory's write bit and clears the immutable flag so TempDir can remove
    // everything; failures here are ignored.
    chmod(file.parent_path().c_str(), 0700);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
}

TEST(FilesTest, WhatCannotBeDeletedStaysAndTheRestGoes) {
    TempDir dir;
    const fs::path root = dir / "work";
    fs::create_directories(root / "locked");
    fs::create_directories(root / "open");
    const fs::path stuck = root / "locked" / "stuck";
    writeText(stuck, "x");
    writeText(root / "locked-sibling", "x");
    writeText(root / "open" / "file", "x");
    if (!makeUndeletable(stuck))
        GTEST_SKIP() << "cannot make a file undeletable on this file system";

    removeTree(root);
    // The results are captured first and the file is unlocked before any check runs.
    const bool stuckStayed = fs::exists(stuck);
    const bool siblingGone = !fs::exists(root / "locked-sibling");
    const bool openGone = !fs::exists(root / "open");
    makeDeletable(stuck);

    EXPECT_TRUE(stuckStayed);
    EXPECT_TRUE(siblingGone);
    EXPECT_TRUE(openGone);
    // root survives because one of its descendants could not be removed.
    EXPECT_TRUE(fs::exists(root));
}

} // namespace
} // namespace velunor::platform
