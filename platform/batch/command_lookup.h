// Where the batch interpreter finds the program a command names, the way
// cmd does on Windows: in the working directory first, then in each folder
// of the search path, trying the extensions .exe, .com, .bat and .cmd.
#ifndef VELUNOR_PLATFORM_BATCH_COMMAND_LOOKUP_H
#define VELUNOR_PLATFORM_BATCH_COMMAND_LOOKUP_H

#include <filesystem>
#include <optional>
#include <string_view>

namespace velunor::platform {

enum class CommandKind { Program, BatchFile };

struct FoundCommand {
    std::filesystem::path path;
    CommandKind kind = CommandKind::Program;
};

inline constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// Whether `file` ends in .bat or .cmd, in any letter case.
bool isBatchFileName(const std::filesystem::path& file);

// Finds the file that command `name` runs. In each folder, the names tried
// are, in order: `name` itself when it has an extension, then `name` plus
// .exe, .com, .bat and .cmd, then `name` itself when it has none (programs
// on Linux carry no extension). A batch file counts when it is a regular
// file; anything else must also be executable by us. File names are compared
// exactly: Linux file names have letter case.
//
// A name that holds a slash is a path, relative to `workingDirectory`, and
// only its own folder is looked at. Otherwise the folders are
// `workingDirectory`, then the entries of `searchPath` (colon-separated, as
// PATH; empty entries are skipped, relative ones are taken against the
// current directory). nullopt when nothing is found, and for an empty name.
// Any thread; reads only the file system.
std::optional<FoundCommand> findCommand(std::string_view name,
                                        const std::filesystem::path& workingDirectory,
                                        std::string_view searchPath);

} // namespace velunor::platform

#endif
