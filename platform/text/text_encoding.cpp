#include "platform/text/text_encoding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velunor::platform {

Utf8Character decodeUtf8Character(std::string_view text) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t character = 0;
    char32_t smallest = 0; // below this the form is overlong
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        character = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        character = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        character = lead & 0x07;
        smallest = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {};
        character = (character << 6) | (next & 0x3F);
    }
    if (character < smallest || character > 0x10FFFF ||
        (character >= 0xD800 && character <= 0xDFFF))
        return {};
    return {character, length};
}

namespace {

// nullopt when `text` is no well-formed UTF-8; else whether any of its
// characters takes more than one byte.
std::optional<bool> scanUtf8(std::string_view text) {
    bool multiByte = false;
    while (!text.empty()) {
        const Utf8Character decoded = decodeUtf8Character(text);
        if (decoded.length == 0)
            return std::nullopt;
        multiByte = multiByte || decoded.length > 1;
        text.remove_prefix(decoded.length);
    }
    return multiByte;
}

// Windows-1252's characters for 0x80..0x9F; 0 where it has none.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void appendUtf8(std::string& utf8, char32_t character) {
    if (character < 0x80) {
        utf8 += static_cast<char>(character);
    } else if (character < 0x800) {
        utf8 += static_cast<char>(0xC0 | (character >> 6));
        utf8 += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        // Nothing above U+FFFF comes here.
        utf8 += static_cast<char>(0xE0 | (character >> 12));
        utf8 += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (character & 0x3F));
    }
}

} // namespace

bool isUtf8(std::string_view text) {
    return scanUtf8(text).has_value();
}

bool isMultiByteUtf8(std::string_view text) {
    return scanUtf8(text).value_or(false);
}

std::string utf8FromLatin1(std::string_view latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char byte : latin1)
        appendUtf8(utf8, static_cast<std::uint8_t>(byte));
    return utf8;
}

std::string utf8FromWindows1252(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<std::uint8_t>(byte);
        const bool high = value >= 0x80 && value < 0xA0 && kWindows1252High[value - 0x80] != 0;
        appendUtf8(utf8, high ? kWindows1252High[value - 0x80] : value);
    }
    return utf8;
}

std::optional<std::string> latin1FromUtf8(std::string_view utf8) {
    std::string latin1;
    latin1.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Character decoded = decodeUtf8Character(utf8);
        if (decoded.length == 0 || decoded.character > 0xFF)
            return std::nullopt;
        latin1 += static_cast<char>(decoded.character);
        utf8.remove_prefix(decoded.length);
    }
    return latin1;
}

std::string utf8FromLatin1OrUtf8(std::string_view bytes) {
    return isMultiByteUtf8(bytes) ? std::string(bytes) : utf8FromLatin1(bytes);
}

std::vector<std::string> utf8FromLatin1OrUtf8(const std::vector<std::string>& texts) {
    bool multiByte = false;
    bool utf8 = true;
    for (std::string_view text : texts) {
        while (utf8 && !text.empty()) {
            const Utf8Character decoded = decodeUtf8Character(text);
            const char32_t c = decoded.character;
            utf8 = decoded.length != 0 && !(c >= 0x80 && c <= 0x9F) && !(c >= 0x250 && c <= 0x2AF);
            multiByte = multiByte || decoded.length > 1;
            text.remove_prefix(std::max<std::size_t>(decoded.length, 1));
        }
    }
    std::vector<std::string> decoded;
    decoded.reserve(texts.size());
    for (const std::string& text : texts)
        decoded.push_back(utf8 && multiByte ? text : utf8FromWindows1252(text));
    return decoded;
}

} // namespace velunor::platform
