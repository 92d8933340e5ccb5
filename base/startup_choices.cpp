#include "base/startup_choices.h"

#include "base/texts.h"

#include <algorithm>
#include <string_view>

namespace velunor::base {
namespace {

constexpr std::size_t kLanguageBufferSize = 10;
constexpr std::string_view kGermanPrefix = "deutsch";

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

LanguageChoice chooseLanguage(const std::optional<std::string>& languageName) {
    // The buffer starts out as blanks and keeps one place for the terminator.
    std::string buffer(kLanguageBufferSize - 1, ' ');
    if (languageName)
        buffer = languageName->substr(0, kLanguageBufferSize - 1);
    std::string head = buffer.substr(0, kGermanPrefix.size());
    std::transform(head.begin(), head.end(), head.begin(), asciiLower);
    if (head == kGermanPrefix)
        return {kGerman, kGermanNoDiscImage};
    return {kEnglish, kEnglishNoDiscImage};
}

int lookModeFor(const platform::SystemVersion& version) {
    const bool windowsXp = version.family == platform::SystemFamily::WindowsNt &&
                           version.major == 5 && version.minor == 1;
    return windowsXp ? kXpLook : kStandardLook;
}

} // namespace velunor::base
