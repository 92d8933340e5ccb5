// CD-Text as a drive returns it for READ TOC/PMA/ATIP format 5: a 4-byte
// header (the data length, big-endian, then two reserved bytes) and packs of
// 18 bytes. Pure and free of any library, so that it is tested without a
// drive; callable from any thread.
//
// libcdio 2.1 parses these packs too, but loses count of the tracks at an
// empty text: with no album title, track 1's title becomes the album's and
// every later title moves up a track. So the CD layer reads the packs of a
// real drive here. What is read, and how:
//   * The first language block only (block 0), titles (pack type 0x80) and
//     performers (0x81). A type's packs together hold one NUL-terminated
//     text per track, starting at the track that its first pack names
//     (0 for the album); empty texts count. A text that is a lone TAB
//     repeats the text before it.
//   * The character code comes from the block's size information (type
//     0x8F): ISO 8859-1 is converted to UTF-8; ASCII is taken where every
//     byte is ASCII. Under either code, a text whose bytes are multi-byte
//     UTF-8 is taken as UTF-8, as disc writers fed with UTF-8 often burn it
//     unchanged. Any other code (MS-JIS, codes not in use), double-byte
//     packs and texts of neither kind are left empty rather than guessed.
//   * Each pack carries a CRC (CRC-16, polynomial 0x1021, inverted). A pack
//     whose CRC is wrong makes the whole CD-Text untrustworthy: none is
//     read. Packs whose CRC bytes are all zero pass, as drives that do not
//     hand on the CRCs send them.
//   * No length limit on a text; a response cut short yields the texts it
//     holds whole.
#ifndef VELUNOR_PLATFORM_CD_TEXT_PACKS_H
#define VELUNOR_PLATFORM_CD_TEXT_PACKS_H

#include "platform/cd/cd_audio.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velunor::platform {

// The texts indexed by track number, 0 being the album: 100 entries, or
// none when the response holds no CD-Text that can be read.
std::vector<CdText> parseCdTextPacks(std::span<const std::uint8_t> response);

// The CRC of a pack's first 16 bytes, as its last two bytes hold it.
std::uint16_t cdTextPackCrc(std::span<const std::uint8_t> packStart);

} // namespace velunor::platform

#endif
