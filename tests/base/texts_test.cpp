#include "base/texts.h"

#include <gtest/gtest.h>

namespace velunor::base {
namespace {

TEST(TextsTest, LanguageOneIsGermanAndEveryOtherValueEnglish) {
    struct Case {
        int language;
        const char* refresh;
    };
    const Case cases[] = {
        {1, "Aktualisieren"}, {2, "Refresh"}, {0, "Refresh"}, {3, "Refresh"}, {-1, "Refresh"}};
    for (const auto& c : cases)
        EXPECT_STREQ(text(TextId::RefreshTip, c.language), c.refresh) << c.language;
}

TEST(TextsTest, StringsKeepTheirBlanksAndLatin1Umlaut) {
    EXPECT_STREQ(text(TextId::MainWindowTitle, kGerman), " Velunor v1.1");
    EXPECT_STREQ(text(TextId::MainWindowTitle, kEnglish), " Velunor v1.1");
    EXPECT_EQ(std::string(text(TextId::FolderPrompt, kGerman)).substr(0, 2), "W\xE4");
    EXPECT_EQ(noAudioCdMessage(kGerman, "D:\\"),
              "Es ist keine AudioCD im ausgew\xE4hlten Laufwerk D:\\ vorhanden.");
    EXPECT_EQ(noAudioCdMessage(kEnglish, "D:\\"),
              "There is no AudioCD in your selected drive D:\\");
}

// The texts other tests take from the table, pinned here once.
TEST(TextsTest, NoDriveErrorInBothLanguages) {
    EXPECT_STREQ(text(TextId::ErrorCaption, kGerman), "Fehler!");
    EXPECT_STREQ(text(TextId::NoDriveMessage, kGerman), "Konnte keine CD/DVD-Laufwerke erkennen.");
    EXPECT_STREQ(text(TextId::ErrorCaption, kEnglish), "Error!");
    EXPECT_STREQ(text(TextId::NoDriveMessage, kEnglish), "Can not find any CD/DVD-drives.");
}

TEST(TextsTest, ProgressTitlePadsTheTrackNumber) {
    EXPECT_EQ(progressTitle(kEnglish, 3, "MP3"), "Extracting...Track03.cda > MP3");
    EXPECT_EQ(progressTitle(kGerman, 2, "WAV"), "Extrahiere...Track02.cda > WAV");
    EXPECT_EQ(progressTitle(kEnglish, 12, "AAC"), "Extracting...Track12.cda > AAC");
}

TEST(TextsTest, EnglishShowsNoGermanOnlyString) {
    for (int id = 0; id <= static_cast<int>(TextId::FolderPrompt); ++id) {
        const auto textId = static_cast<TextId>(id);
        const std::string german = text(textId, kGerman);
        const std::string english = text(textId, kEnglish);
        EXPECT_FALSE(english.empty());
        if (german != english) {
            EXPECT_EQ(english.find('\xE4'), std::string::npos);
        }
    }
}

} // namespace
} // namespace velunor::base
