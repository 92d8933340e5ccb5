// The shell's "open" action on a file.
//
// A .bat or .cmd file (letter case ignored) runs in our own batch
// interpreter, velunor-batch, detached: its output goes nowhere, nobody
// tracks it, it is reaped when it ends, and it runs at lowered CPU priority
// (nice 10), which every program it starts inherits. Anything else, a file
// or a URL, is handed to the desktop, which opens it with the user's chosen
// application.
#ifndef VELUNOR_PLATFORM_GUI_SHELL_H
#define VELUNOR_PLATFORM_GUI_SHELL_H

#include <filesystem>
#include <functional>
#include <string>

namespace velunor::platform {

// The CPU priority (nice value) that batch files run at.
inline constexpr int kBatchNiceValue = 10;

inline constexpr const char* kBatchInterpreterName = "velunor-batch";

enum class ShellOpenResult { Launched, Failed };

// Hands a URL (a file: URL for a local file) to the desktop; true when the
// desktop took it. Tests put their own in place of openWithDesktop.
using DesktopOpener = std::function<bool(const std::string& url)>;

// The desktop's own opener (QDesktopServices). Main thread only: it creates
// the QApplication when there is none yet.
bool openWithDesktop(const std::string& url);

// Opens `target` as the shell does. `target` is a file path or a URL (a
// scheme of two letters or more and a colon: "https://..."; "file:" URLs
// are read as local files). A relative path is taken against
// `workingDirectory`, which is also the batch interpreter's working
// directory; an empty `workingDirectory` stands for this process's current
// directory.
//
// Failed, and nothing happens, when a local file does not exist, when the
// batch interpreter cannot be found or started, or when the opener refuses.
// A batch file may be opened from any thread; everything else goes through
// `opener`, which for openWithDesktop means the main thread.
ShellOpenResult shellOpen(const std::filesystem::path& target,
                          const std::filesystem::path& workingDirectory,
                          const DesktopOpener& opener = openWithDesktop);

// Where the batch interpreter is: beside this program's own executable
// (how an installation keeps it), else where this build tree made it.
// Empty when neither holds an executable file. Any thread.
std::filesystem::path batchInterpreterPath();

} // namespace velunor::platform

#endif
