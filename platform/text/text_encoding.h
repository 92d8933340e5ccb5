// UTF-8 and Latin-1 (ISO 8859-1) texts as byte strings: checking, and turning
// one into the other. Free of any library, so that the CD layer and the test
// disc generator share it. Pure functions, callable from any thread.
#ifndef VELUNOR_PLATFORM_TEXT_ENCODING_H
#define VELUNOR_PLATFORM_TEXT_ENCODING_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform {

// One character decoded from the front of `text` (which must not be empty),
// with its length in bytes; length 0 when the bytes there are no
// well-formed UTF-8.
struct Utf8Character {
    char32_t character = 0;
    std::size_t length = 0;
};
Utf8Character decodeUtf8Character(std::string_view text);

// True when `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text);

// True when `text` is well-formed UTF-8 and holds at least one character of
// more than one byte.
bool isMultiByteUtf8(std::string_view text);

// Each byte a character of U+0000..U+00FF, written as UTF-8.
std::string utf8FromLatin1(std::string_view latin1);

// Each byte a character of Windows-1252, written as UTF-8: Latin-1 but for
// 0x80..0x9F, which are punctuation and a few letters (’ – … € Š)
// rather than control characters. That is how web browsers read texts
// labelled ISO 8859-1, and how texts typed on Windows come out. The five
// bytes Windows-1252 leaves free stay the control characters they are in
// Latin-1.
std::string utf8FromWindows1252(std::string_view bytes);

// The inverse of utf8FromLatin1: the Latin-1 bytes of a UTF-8 text; nullopt when the text is
// not well-formed UTF-8 or holds a character above U+00FF.
std::optional<std::string> latin1FromUtf8(std::string_view utf8);

// Bytes that are meant as Latin-1 but may have been written as UTF-8, as
// UTF-8: well-formed UTF-8 holding at least one character of several bytes
// is taken as it is, anything else as Latin-1. The limit of this rule: a
// Latin-1 text whose bytes happen to form multi-byte UTF-8 is read as UTF-8
// too. That takes every letter from U+00C2 to U+00F4 in it to be followed by
// one to three characters from U+0080 to U+00BF, C1 controls and signs such
// as "\u00a9" or "\u00bb" (as in "\u00c3\u00a9"), and no other character
// above U+007F anywhere: real titles and names do not look like that.
std::string utf8FromLatin1OrUtf8(std::string_view bytes);

// The texts of one source (a disc's CD-Text), meant as Latin-1 or
// Windows-1252 but perhaps written as UTF-8, decoded together as UTF-8: one
// choice for all of them, since one program wrote them all. They are taken as
// UTF-8 when every text is well-formed UTF-8, at least one holds a character
// of several bytes, and none holds a C1 control (U+0080..U+009F) or an IPA
// letter (U+0250..U+02AF); anything else is Windows-1252. The two kinds of
// character turned away are what Latin-1 letters such as "É" followed by a
// no-break space or a Windows quote ("É’") read as UTF-8 give, and
// no title or name holds them.
std::vector<std::string> utf8FromLatin1OrUtf8(const std::vector<std::string>& texts);

} // namespace velunor::platform

#endif
