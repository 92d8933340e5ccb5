// The few file operations of start-up and shutdown that std::filesystem does
// not give in the form needed: a private directory under a unique name, a
// file written whole with a fixed mode, and a recursive delete that never
// follows a symbolic link.
//
// Safe to call from any thread; failures are reported only through results.
#ifndef VELUNOR_PLATFORM_FILES_H
#define VELUNOR_PLATFORM_FILES_H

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

enum class MoveResult { Moved, Failed };

// Moves `from` to `to` without ever replacing an entry that exists at `to`.
// Within one file system this is a hard link followed by removing `from`;
// across file systems the data is first copied into the target folder under
// a private temporary name and then linked into place. On failure nothing new
// is left in the target folder and `from` stays where it was.
MoveResult moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether any entry (file, folder, link, even a dangling one) has this name.
bool entryExists(const std::filesystem::path& path);

} // namespace velunor::platform

#endif
