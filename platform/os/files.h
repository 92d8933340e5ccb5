// The few file operations that std::filesystem does not give in the form
// needed: a private directory under a unique name, a file written whole with
// a fixed mode, a recursive delete that never follows a symbolic link, a
// move that never replaces, and a file replaced by a new version in one step.
//
// Safe to call from any thread; failures are reported only through results.
#ifndef VELUNOR_PLATFORM_OS_FILES_H
#define VELUNOR_PLATFORM_OS_FILES_H

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace velunor::platform {

// Makes a new directory in `parent` named `prefix` plus six random
// characters, readable, writable and searchable by its owner only (0700).
// The name is chosen and created in one step (mkdtemp), so no other user can
// take it in between. nullopt when it cannot be made.
std::optional<std::filesystem::path> createPrivateDirectory(const std::filesystem::path& parent,
                                                            std::string_view prefix);

enum class WriteResult { Written, Failed };

// Creates `file` (or truncates an existing one), writes all of `bytes` and
// sets its mode to exactly `permissions`, whatever the umask says.
WriteResult writeWholeFile(const std::filesystem::path& file, std::span<const unsigned char> bytes,
                           std::filesystem::perms permissions);

// Deletes `root` and everything under it. A symbolic link is removed itself;
// what it points to is never touched. Entries that cannot be deleted stay,
// together with the directories that hold them, and the rest is deleted all
// the same. Nothing is reported.
void removeTree(const std::filesystem::path& root);

// The calls with which the move puts a file under its name, so that a test
// can answer as a file system that refuses some of them does. Each returns
// 0, or -1 with errno set, as the system calls do.
struct MoveCalls {
    int (*renameNoReplace)(const char* from, const char* to); // renameat2, RENAME_NOREPLACE
    int (*link)(const char* from, const char* to);
    int (*rename)(const char* from, const char* to); // may replace `to`
};

// The real system calls.
const MoveCalls& systemMoveCalls();

// Taken: an entry of that name is there (on a case-insensitive file system
// such as FAT or exFAT, one in any letter case), or appeared meanwhile.
enum class MoveResult { Moved, Taken, Failed };

// Moves `from` to `to` without ever replacing an entry that exists at `to`.
// Within one file system this is a rename that refuses to replace, else a
// hard link followed by removing `from`, else (FAT, exFAT, many FUSE and
// network mounts) an exclusive create that claims `to` followed by a rename
// onto that claim. Across file systems the data is first copied into the
// target folder under a private temporary name and then put in place the
// same way. On failure, and when `to` is taken, nothing new is left in the
// target folder and `from` stays where it was.
MoveResult moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                             const MoveCalls& calls = systemMoveCalls());

// Whether any entry (file, folder, link, even a dangling one) has this name.
bool entryExists(const std::filesystem::path& path);

// Replaces the contents of the regular file `file` with the bytes of
// `parts`, one after the other, in one step, so that nobody ever finds it
// half-written, not even after a crash or on a full disk: the new contents
// go into a file beside it (same folder, a private temporary name), which
// gets the old file's mode, is written to disk and then renamed over it.
// When that cannot be done (no such file, a folder that takes no new file,
// a full disk) nothing new is left behind, `file` stays byte for byte as it
// was, and the result is false.
bool replaceFileContents(const std::filesystem::path& file,
                         std::span<const std::span<const unsigned char>> parts);

} // namespace velunor::platform

#endif
