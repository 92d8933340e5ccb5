#include "base/startup_choices.h"
#include "base/texts.h"

#include <gtest/gtest.h>

namespace velunor::base {
namespace {

TEST(StartupChoicesTest, OnlyANameBeginningWithDeutschGivesGerman) {
    struct Case {
        std::optional<std::string> name;
        int language;
        int image;
    };
    const Case cases[] = {
        {"Deutsch", kGerman, kGermanNoDiscImage},
        {"deutsch", kGerman, kGermanNoDiscImage},
        {"DEUTSCH (Schweiz)", kGerman, kGermanNoDiscImage},
        {"Deutsch (\xD6sterreich)", kGerman, kGermanNoDiscImage},
        {"German", kEnglish, kEnglishNoDiscImage},
        {"German (Switzerland)", kEnglish, kEnglishNoDiscImage},
        {"Dansk", kEnglish, kEnglishNoDiscImage},
        {"English (United States)", kEnglish, kEnglishNoDiscImage},
        // Fewer than seven characters never match, even the start of the word.
        {"Deutsc", kEnglish, kEnglishNoDiscImage},
        {"Deu", kEnglish, kEnglishNoDiscImage},
        {"", kEnglish, kEnglishNoDiscImage},
        // A failed look-up leaves the buffer blank.
        {std::nullopt, kEnglish, kEnglishNoDiscImage},
        {"dEuTsChLand", kGerman, kGermanNoDiscImage},
        {" Deutsch", kEnglish, kEnglishNoDiscImage},
    };
    for (const auto& c : cases) {
        const LanguageChoice choice = chooseLanguage(c.name);
        EXPECT_EQ(choice.UiLanguage, c.language) << c.name.value_or("<failed look-up>");
        EXPECT_EQ(choice.noDiscImage, c.image) << c.name.value_or("<failed look-up>");
    }
}

TEST(StartupChoicesTest, OnlyWindowsXpGetsTheXpLook) {
    using platform::SystemFamily;
    struct Case {
        platform::SystemVersion version;
        int look;
    };
    const Case cases[] = {
        {{SystemFamily::WindowsNt, 5, 1}, kXpLook},
        {{SystemFamily::WindowsNt, 5, 0}, kStandardLook},
        {{SystemFamily::WindowsNt, 5, 2}, kStandardLook},
        {{SystemFamily::WindowsNt, 6, 1}, kStandardLook},
        {{SystemFamily::WindowsNt, 10, 0}, kStandardLook},
        // A Linux 5.1 kernel carries XP's numbers but is not XP.
        {{SystemFamily::Linux, 5, 1}, kStandardLook},
        {{SystemFamily::Other, 5, 1}, kStandardLook},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookModeFor(c.version), c.look) << static_cast<int>(c.version.family) << " "
                                                  << c.version.major << "." << c.version.minor;
}

TEST(StartupChoicesTest, ThisSystemGetsTheStandardLook) {
    const platform::SystemVersion version = platform::systemVersion();
    EXPECT_EQ(version.family, platform::SystemFamily::Linux);
    EXPECT_GT(version.major, 0);
    EXPECT_EQ(lookModeFor(version), kStandardLook);
}

} // namespace
} // namespace velunor::base
