// The codes a disc carries besides its text, as they are written: the ISRC
// of a track and the media catalogue number of the disc. Header only and
// free of any library, so that the CD layer checks what a drive reports and
// the test disc generator what it writes by the same rule.
#ifndef VELUNOR_PLATFORM_CD_DISC_CODES_H
#define VELUNOR_PLATFORM_CD_DISC_CODES_H

#include <algorithm>
#include <string_view>

namespace velunor::platform {

namespace detail {
inline constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline constexpr bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
} // namespace detail

// CCOOOYYSSSSS: country (two letters), registrant (three letters or digits),
// year (two digits), designation (five digits), upper case; the only form
// a Q sub-channel can carry.
inline constexpr bool isIsrc(std::string_view code) {
    if (code.size() != 12)
        return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        const bool fits = i < 2   ? detail::isUpper(c)
                          : i < 5 ? detail::isUpper(c) || detail::isDigit(c)
                                  : detail::isDigit(c);
        if (!fits)
            return false;
    }
    return true;
}

// Thirteen digits (UPC/EAN).
inline constexpr bool isCatalogueNumber(std::string_view digits) {
    return digits.size() == 13 && std::all_of(digits.begin(), digits.end(), detail::isDigit);
}

} // namespace velunor::platform

#endif
