#include "platform/text/text_encoding.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace velunor::platform {
namespace {

TEST(TextEncoding, TellsWellFormedUtf8FromEverythingElse) {
    struct Case {
        const char* what;
        std::string text;
        bool utf8;
        bool multiByte;
    };
    const Case cases[] = {
        {"nothing", "", true, false},
        {"ASCII", "AC/DC & 100% !", true, false},
        {"two-byte characters",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         true, true},
        {"a three-byte character", "5 \xe2\x82\xac", true, true},
        {"a four-byte character", "\xf0\x9f\x8e\xb5", true, true},
        {"the highest character", "\xf4\x8f\xbf\xbf", true, true},
        {"a Latin-1 byte",
         "Gr\xfc\xdf"
         "e",
         false, false},
        {"a lone continuation byte", "\x80", false, false},
        {"a sequence cut short", "ab\xc3", false, false},
        {"a lead byte before ASCII", "\xc3(", false, false},
        {"an overlong slash", "\xc0\xaf", false, false},
        {"an overlong three-byte form", "\xe0\x80\xaf", false, false},
        {"a surrogate", "\xed\xa0\x80", false, false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, false},
        {"a five-byte lead", "\xf8\x88\x80\x80\x80", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isUtf8(c.text), c.utf8);
        EXPECT_EQ(isMultiByteUtf8(c.text), c.multiByte);
    }
}

TEST(TextEncoding, Latin1AndUtf8TurnIntoEachOtherForEveryLatin1Character) {
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte)
        everyByte += static_cast<char>(byte);
    const std::string utf8 = utf8FromLatin1(everyByte);
    EXPECT_TRUE(isUtf8(utf8));
    EXPECT_EQ(utf8.size(), 127u + 2u * 128u);
    EXPECT_EQ(latin1FromUtf8(utf8), everyByte);
    EXPECT_EQ(utf8FromLatin1("\xc4rzte"), "\xc3\x84rzte");
    EXPECT_EQ(latin1FromUtf8("\xc3\x84rzte"), "\xc4rzte");
}

TEST(TextEncoding, Latin1HasNoRoomForLaterCharactersOrBrokenUtf8) {
    EXPECT_EQ(latin1FromUtf8("5 \xe2\x82\xac"), std::nullopt);
    EXPECT_EQ(latin1FromUtf8("\xf0\x9f\x8e\xb5"), std::nullopt);
    EXPECT_EQ(latin1FromUtf8("Gr\xfc\xdf"
                             "e"),
              std::nullopt);
    EXPECT_EQ(latin1FromUtf8(""), "");
}

TEST(TextEncoding, BytesMeantAsLatin1AreTakenAsUtf8OnlyWhereTheyAreMultiByteUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII", "AC/DC", "AC/DC"},
        {"Latin-1 umlauts",
         "Gr\xfc\xdf"
         "e",
         "Gr\u00fc\u00dfe"},
        {"UTF-8 umlauts", "Gr\u00fc\u00dfe", "Gr\u00fc\u00dfe"},
        {"UTF-8 beyond Latin-1", "5 \u20ac", "5 \u20ac"},
        {"Latin-1 that starts like UTF-8", "\xc3 la carte", "\u00c3 la carte"},
        {"Latin-1 mixing a UTF-8 look-alike with other letters", "\xc3\xa9 \xe4",
         "\u00c3\u00a9 \u00e4"},
        // The limit: these two Latin-1 characters are one UTF-8 character.
        {"Latin-1 that is UTF-8 byte for byte", "\xc3\xa9", "\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8FromLatin1OrUtf8(c.bytes), c.utf8);
    }
}

TEST(TextEncoding, Windows1252GivesPunctuationWhereLatin1HasControlCharacters) {
    EXPECT_EQ(utf8FromWindows1252("Don\x92t Stop \x96 Live\x85 \x80 5"),
              "Don\u2019t Stop \u2013 Live\u2026 \u20ac 5");
    EXPECT_EQ(utf8FromWindows1252("\x8a\x9a\x9f\xff"), "\u0160\u0161\u0178\u00ff");
    // The five bytes Windows-1252 leaves free stay Latin-1's controls.
    EXPECT_EQ(utf8FromWindows1252("\x81\x8d\x8f\x90\x9d"), "\u0081\u008d\u008f\u0090\u009d");
    std::string above;
    for (int byte = 0xA0; byte < 0x100; ++byte)
        above += static_cast<char>(byte);
    EXPECT_EQ(utf8FromWindows1252(above), utf8FromLatin1(above));
}

TEST(TextEncoding, TheTextsOfOneDiscAreDecodedWithOneChoice) {
    struct Case {
        const char* what;
        std::vector<std::string> bytes;
        std::vector<std::string> utf8;
    };
    const Case cases[] = {
        {"all UTF-8",
         {"Gr\u00fc\u00dfe", "AC/DC", "\u65e5\u672c"},
         {"Gr\u00fc\u00dfe", "AC/DC", "\u65e5\u672c"}},
        {"all ASCII", {"AC/DC", ""}, {"AC/DC", ""}},
        {"Latin-1 beside a text that looks like UTF-8",
         {"Caf\xe9", "\xc3\xa9t\xc3\xa9"},
         {"Caf\u00e9", "\u00c3\u00a9t\u00c3\u00a9"}},
        {"a Latin-1 letter before a no-break space or a Windows quote",
         {"OL\xc9\xa0!", "JOS\xc9\x92S"},
         {"OL\u00c9\u00a0!", "JOS\u00c9\u2019S"}},
        {"Windows punctuation", {"Rock \x96 Roll"}, {"Rock \u2013 Roll"}},
        {"UTF-8 with combining accents and Greek",
         {"Cafe\u0301", "\u039f\u03bc\u03ae\u03c1\u03bf\u03c2"},
         {"Cafe\u0301", "\u039f\u03bc\u03ae\u03c1\u03bf\u03c2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8FromLatin1OrUtf8(c.bytes), c.utf8);
    }
}

} // namespace
} // namespace velunor::platform
