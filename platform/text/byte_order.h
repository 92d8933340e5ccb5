// Integers in byte records: little-endian as RIFF/WAVE headers, track
// entries and the CD-DA library's records store them, big-endian as a
// drive's READ TOC response does. Header only and free of any library, so
// that the extractor, the CD-DA library and the encoder can use it too.
#ifndef VELUNOR_PLATFORM_TEXT_BYTE_ORDER_H
#define VELUNOR_PLATFORM_TEXT_BYTE_ORDER_H

#include <cstdint>
#include <iterator>

namespace velunor::platform {

inline constexpr std::uint16_t readLittleEndian16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

inline constexpr std::uint32_t readLittleEndian32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

inline constexpr std::uint16_t readBigEndian16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>((in[0] << 8) | in[1]);
}

inline constexpr std::uint32_t readBigEndian32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

// The low `bytes` bytes of `value`, lowest first.
inline constexpr void putLittleEndian(std::uint8_t* out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends the low `bytes` bytes of `value`, lowest first, to `out` (a
// std::string or a byte vector), as a file is written piece by piece.
template <typename Bytes> void appendLittleEndian(Bytes& out, std::uint32_t value, int bytes) {
    std::uint8_t buffer[4] = {};
    putLittleEndian(buffer, value, bytes);
    out.insert(std::end(out), buffer, buffer + bytes);
}

inline constexpr void putBigEndian16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value);
}

inline constexpr void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

} // namespace velunor::platform

#endif
