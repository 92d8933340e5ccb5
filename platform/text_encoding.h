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

} // namespace velunor::platform

#endif
