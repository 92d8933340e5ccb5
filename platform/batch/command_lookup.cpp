/*
 * Resolves a command word to a file: candidateNames builds the ordered list of names to try,
 * findInFolder checks them in one folder, and findCommand picks the folders, either a path's own
 * folder or the working directory followed by each PATH entry. The first regular file that is a
 * batch file or is executable wins.
 */
#include "platform/batch/command_lookup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// Order matters: in one folder a .exe is found before a .com of the same name, and so on down the
// list.
constexpr std::array<std::string_view, 4> kTriedExtensions = {".exe", ".com", ".bat", ".cmd"};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Example: "tool" gives tool.exe, tool.com, tool.bat, tool.cmd, tool; "run.sh" gives run.sh first,
// then run.sh.exe and the rest.
std::vector<std::string> candidateNames(const std::string& name) {
    const bool hasExtension = fs::path(name).has_extension();
    std::vector<std::string> names;
    if (hasExtension)
        names.push_back(name);
    for (const std::string_view extension : kTriedExtensions)
        names.push_back(name + std::string(extension));
    if (!hasExtension)
        names.push_back(name);
    return names;
}

std::optional<FoundCommand> findInFolder(const fs::path& folder,
                                         const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const fs::path candidate = folder / name;
        struct stat status {};
        // stat follows symbolic links, so a link counts when its target is a regular file.
        if (stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (isBatchFileName(candidate))
            return FoundCommand{candidate, CommandKind::BatchFile};
        if (access(candidate.c_str(), X_OK) == 0)
            return FoundCommand{candidate, CommandKind::Program};
    }
    return std::nullopt;
}

} // namespace

bool isBatchFileName(const fs::path& file) {
    const std::string extension = lowerCase(file.extension().string());
    return extension == ".bat" || extension == ".cmd";
}

std::optional<FoundCommand> findCommand(std::string_view name, const fs::path& workingDirectory,
                                        std::string_view searchPath) {
    // A name without a file part ("", "dir/") would otherwise find a file
    // called ".exe".
    if (name.empty() || name.back() == '/')
        return std::nullopt;
    const std::string nameText(name);

    if (nameText.find('/') != std::string::npos) {
        // An absolute name replaces workingDirectory under path's operator/, so "/bin/ls" stays as
        // it is.
        const fs::path asPath = workingDirectory / nameText;
        return findInFolder(asPath.parent_path(), candidateNames(asPath.filename().string()));
    }

    const std::vector<std::string> names = candidateNames(nameText);
    if (auto found = findInFolder(workingDirectory, names))
        return found;
    std::size_t begin = 0;
    // The <= lets a trailing empty entry be seen; for "/bin:/usr/bin" (13 characters) the folders
    // are /bin then /usr/bin, after which begin is 14 and the loop stops.
    while (begin <= searchPath.size()) {
        std::size_t end = searchPath.find(':', begin);
        if (end == std::string_view::npos)
            end = searchPath.size();
        const std::string_view folder = searchPath.substr(begin, end - begin);
        if (!folder.empty()) {
            if (auto found = findInFolder(fs::path(folder), names))
                return found;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

} // namespace velunor::platform
