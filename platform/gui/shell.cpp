#include "platform/gui/shell.h"

#include "platform/gui/gui_application.h"
#include "platform/os/process.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QString>
#include <QUrl>
#include <cctype>
#include <string_view>
#include <unistd.h>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// "https:", "mailto:"; one letter and a colon is a Windows drive, not a
// scheme.
bool looksLikeUrl(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size()) {
        const auto c = static_cast<unsigned char>(text[length]);
        const bool allowed = length == 0 ? std::isalpha(c) != 0
                                         : std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
        if (!allowed)
            break;
        ++length;
    }
    return length >= 2 && length < text.size() && text[length] == ':';
}

bool isBatchFile(const fs::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".bat" || extension == ".cmd";
}

bool isExecutableFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && access(file.c_str(), X_OK) == 0;
}

ShellOpenResult runBatchFile(const fs::path& file, const fs::path& workingDirectory) {
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return ShellOpenResult::Failed;
    const fs::path interpreter = batchInterpreterPath();
    if (interpreter.empty())
        return ShellOpenResult::Failed;
    ChildProgram program;
    program.executable = interpreter;
    program.argv0 = kBatchInterpreterName;
    program.arguments = {"--nice", std::to_string(kBatchNiceValue), file.string()};
    program.workingDirectory = workingDirectory;
    return startDetachedProgram(program) ? ShellOpenResult::Failed : ShellOpenResult::Launched;
}

} // namespace

bool openWithDesktop(const std::string& url) {
    ensureGuiApplication();
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}

ShellOpenResult shellOpen(const fs::path& target, const fs::path& workingDirectory,
                          const DesktopOpener& opener) {
    const std::string text = target.string();
    fs::path file = target;
    if (looksLikeUrl(text)) {
        const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(text));
        if (!url.isLocalFile())
            return opener(text) ? ShellOpenResult::Launched : ShellOpenResult::Failed;
        file = fs::path(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    if (file.empty())
        return ShellOpenResult::Failed;

    std::error_code error;
    const fs::path base = workingDirectory.empty() ? fs::current_path(error) : workingDirectory;
    if (error)
        return ShellOpenResult::Failed;
    const fs::path absolute = fs::absolute(base / file, error);
    if (error || !fs::exists(absolute, error))
        return ShellOpenResult::Failed;

    if (isBatchFile(absolute))
        return runBatchFile(absolute, base);
    const QUrl url =
        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(absolute.string())));
    return opener(url.toString(QUrl::FullyEncoded).toStdString()) ? ShellOpenResult::Launched
                                                                  : ShellOpenResult::Failed;
}

fs::path batchInterpreterPath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path beside = self.parent_path() / kBatchInterpreterName;
        if (isExecutableFile(beside))
            return beside;
    }
    const fs::path built = VELUNOR_BATCH_BUILD_PATH;
    if (isExecutableFile(built))
        return built;
    return {};
}

} // namespace velunor::platform
