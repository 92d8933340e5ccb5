#include "platform/os/system.h"

#include <QLocale>
#include <QStandardPaths>
#include <QString>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The language's name for itself without any country in it. A locale's own
// name often carries its country ("Schweizer Hochdeutsch" for de_CH,
// "American English" even for the language's default locale en_US), so the
// name is taken from the language's world-wide locale where one exists (en_001
// gives "English") and from its default locale otherwise (de gives "Deutsch").
QString nativeNameOfLanguage(QLocale::Language language) {
    const QLocale worldWide(language, QLocale::World);
    if (worldWide.language() == language && worldWide.territory() == QLocale::World)
        return worldWide.nativeLanguageName();
    return QLocale(language).nativeLanguageName();
}

int leadingNumber(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

std::string messagesLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = environmentValue(name);
        if (!value.empty())
            return value;
    }
    return {};
}

std::optional<std::string> languageNameOfLocale(std::string_view localeName) {
    if (localeName.empty())
        return std::nullopt;
    // QLocale reads "language_TERRITORY.codeset@modifier" and ignores the
    // codeset and modifier; "C", "POSIX" and unknown names give the C locale.
    const QLocale locale(
        QString::fromLocal8Bit(localeName.data(), static_cast<qsizetype>(localeName.size())));
    const QLocale::Language language = locale.language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return std::nullopt;
    QString name = nativeNameOfLanguage(language);
    if (name.isEmpty())
        return std::nullopt;
    const QString territory = locale.nativeTerritoryName();
    if (!territory.isEmpty())
        name += QStringLiteral(" (") + territory + QStringLiteral(")");
    return name.toLatin1().toStdString();
}

std::optional<std::string> userDefaultLanguageName() {
    return languageNameOfLocale(messagesLocaleName());
}

SystemVersion systemVersion() {
    SystemVersion version;
    utsname names{};
    if (uname(&names) != 0)
        return version;
    if (std::strcmp(names.sysname, "Linux") == 0)
        version.family = SystemFamily::Linux;
    // A release reads "6.1.0-18-amd64".
    const std::string_view release(names.release);
    version.major = leadingNumber(release);
    const auto dot = release.find('.');
    if (dot != std::string_view::npos)
        version.minor = leadingNumber(release.substr(dot + 1));
    return version;
}

DirectoryUse probeDirectory(const fs::path& directory) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec))
        return DirectoryUse::Unusable;
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        return DirectoryUse::Unusable;
    struct statvfs info {};
    if (statvfs(directory.c_str(), &info) != 0)
        return DirectoryUse::Unusable;
    return (info.f_flag & ST_NOEXEC) != 0 ? DirectoryUse::NoExecution : DirectoryUse::Execution;
}

fs::path chooseTemporaryDirectory(const TemporaryDirectorySources& sources,
                                  const DirectoryProbe& probe) {
    fs::path chosen = sources.tmpDir.empty() ? fs::path("/tmp") : fs::path(sources.tmpDir);
    if (probe(chosen) == DirectoryUse::NoExecution && !sources.xdgRuntimeDir.empty() &&
        probe(sources.xdgRuntimeDir) == DirectoryUse::Execution)
        chosen = sources.xdgRuntimeDir;
    std::error_code ec;
    const fs::path absolute = fs::absolute(chosen, ec);
    fs::path normal = (ec ? chosen : absolute).lexically_normal();
    // "/tmp/" normalises to itself; the directory is wanted without the slash.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

fs::path temporaryDirectory() {
    return chooseTemporaryDirectory(
        {environmentValue("TMPDIR"), environmentValue("XDG_RUNTIME_DIR")}, probeDirectory);
}

fs::path documentsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return fs::path(folder.toLocal8Bit().toStdString());
}

} // namespace velunor::platform
