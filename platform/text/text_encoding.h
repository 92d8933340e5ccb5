// UTF-8 and Latin-1 (ISO 8859-1) texts as byte strings: checking, and turning
// one into the other. Free of any library, so that the CD layer and the test
// disc generator share it. Pure functions, callable from any thread.
#ifndef VELUNOR_PLATFORM_TEXT_ENCODING_H
#define VELUNOR_PLATFORM_TEXT_ENCODING_H

#include <optional>
#include <string>
#include <string_view>

namespace velunor::platform {

// True when `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text);

// True when `text` is well-formed UTF-8 and holds at least one character of
// more than one byte.
bool isMultiByteUtf8(std::string_view text);

// Each byte a character of U+0000..U+00FF, written as UTF-8.
std::string utf8FromLatin1(std::string_view latin1);

// The inverse: the Latin-1 bytes of a UTF-8 text; nullopt when the text is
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

} // namespace velunor::platform

#endif
