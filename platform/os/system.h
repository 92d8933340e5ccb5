// What the program asks the system about itself at start-up: the name of the
// user's language, the system version, and where temporary files go.
//
// Every function here may be called from any thread; none of them reports a
// failure other than through its result.
#ifndef VELUNOR_PLATFORM_OS_SYSTEM_H
#define VELUNOR_PLATFORM_OS_SYSTEM_H

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::platform {

// The locale that names the user's language, as POSIX picks it for messages:
// the first non-empty of LC_ALL, LC_MESSAGES and LANG; empty when all three
// are unset or empty.
std::string messagesLocaleName();

// The name of the language of `localeName` ("de_CH.UTF-8") as Windows names
// a user's language: the language's own name for itself, then the country's
// own name in brackets, "Deutsch (Schweiz)". The text is Latin-1; characters
// that Latin-1 lacks become '?'. nullopt for "C", "POSIX", an empty name and
// any locale the system does not know.
std::optional<std::string> languageNameOfLocale(std::string_view localeName);

// languageNameOfLocale(messagesLocaleName()).
std::optional<std::string> userDefaultLanguageName();

enum class SystemFamily { WindowsNt, Linux, Other };

struct SystemVersion {
    SystemFamily family = SystemFamily::Other;
    int major = 0;
    int minor = 0;
};

// The running kernel: Linux and the first two numbers of its release.
// Numbers that cannot be read stay 0.
SystemVersion systemVersion();

// Whether programs written into a directory can be run from it.
enum class DirectoryUse {
    Unusable,    // missing, not a directory, or not writable and searchable
    NoExecution, // usable, but its file system is mounted noexec
    Execution,
};

DirectoryUse probeDirectory(const std::filesystem::path& directory);

using DirectoryProbe = std::function<DirectoryUse(const std::filesystem::path&)>;

// The values of the variables that name temporary directories.
struct TemporaryDirectorySources {
    std::string tmpDir;        // $TMPDIR
    std::string xdgRuntimeDir; // $XDG_RUNTIME_DIR
};

// Where a directory that holds programs to run is made: $TMPDIR, else /tmp;
// when that file system forbids running programs and $XDG_RUNTIME_DIR is a
// usable directory that allows it, $XDG_RUNTIME_DIR. The result is made
// absolute (against the current directory) but is not checked otherwise.
std::filesystem::path chooseTemporaryDirectory(const TemporaryDirectorySources& sources,
                                               const DirectoryProbe& probe);

// chooseTemporaryDirectory with this process's environment and probeDirectory.
std::filesystem::path temporaryDirectory();

// The user's documents folder (XDG_DOCUMENTS_DIR, else ~/Documents), where
// the folder requester starts; empty when there is no home to speak of. Any
// thread.
std::filesystem::path documentsFolder();

} // namespace velunor::platform

#endif
