// The two choices start-up makes from what the system says about itself: the
// interface language from the name of the user's language, and the window
// look from the system version. Pure functions; any thread.
#ifndef VELUNOR_BASE_STARTUP_CHOICES_H
#define VELUNOR_BASE_STARTUP_CHOICES_H

#include "platform/os/system.h"

#include <optional>
#include <string>

namespace velunor::base {

// Numbers of the no-disc pictures; only the one of the chosen language is
// decoded.
inline constexpr int kGermanNoDiscImage = 0;
inline constexpr int kEnglishNoDiscImage = 3;

struct LanguageChoice {
    int UiLanguage;
    int noDiscImage;
};

// German when the name of the user's language begins with "deutsch" in any
// letter case, English otherwise. Only the first 9 characters of the name
// are ever looked at, as they fit a 10-character buffer; a failed look-up
// (nullopt) leaves that buffer blank, which gives English.
LanguageChoice chooseLanguage(const std::optional<std::string>& languageName);

// LookMode values: the XP look makes the windows taller.
inline constexpr int kStandardLook = 1;
inline constexpr int kXpLook = 2;

// A window's height in the look `lookMode`: the XP look draws a thinner
// title bar, so its windows are a few pixels less tall.
struct WindowHeights {
    int standard;
    int xp;
};
inline constexpr int windowHeight(int lookMode, WindowHeights heights) {
    return lookMode == kStandardLook ? heights.standard : heights.xp;
}

// kXpLook for Windows XP (NT line, version 5.1) only; every other system,
// Linux of any version among them, gets kStandardLook.
int lookModeFor(const platform::SystemVersion& version);

} // namespace velunor::base

#endif
