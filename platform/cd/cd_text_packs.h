// CD-Text as a drive returns it for READ TOC/PMA/ATIP format 5: a 4-byte
// header (the data length, big-endian, then two reserved bytes) and packs of
// 18 bytes. Pure and free of any library, so that it is tested without a
// drive; callable from any thread.
//
// libcdio 2.1 parses these packs too, but loses count of the tracks at an
// empty text: with no album title, track 1's title becomes the album's and
// every later title moves up a track. So the CD layer reads the packs of a
// real drive here. What is read, and how:
//   * One language block: the first (block 0) when it can be read, else
//     the first after it that can. Titles (pack type 0x80) and performers
//     (0x81). A type's packs together hold one NUL-terminated text per
//     track: the album's (track 0), then the disc's first track's (from
//     the size information; not always 1), and so on; empty texts count.
//     Each pack's header names the track of its first character and how far
//     into that text it starts, so a missing pack costs only the texts it
//     held a part of. A text that is a lone TAB repeats the text before it.
//   * The character code comes from the block's size information (type
//     0x8F). ISO 8859-1 and ASCII are read; since disc writers burn what
//     they are fed, the bytes under either label are taken as UTF-8 or as
//     Windows-1252 (0x80..0x9F being punctuation, as browsers read that
//     label), one choice for the whole disc (utf8FromLatin1OrUtf8 in
//     text_encoding.h). A block in any other code (MS-JIS, codes not in
//     use) or of double-byte packs cannot be read.
//   * Each pack carries a CRC (CRC-16, polynomial 0x1021, inverted). A pack
//     whose CRC is wrong is left out, as if it had not come: lead-in packs
//     are misread now and then. Packs whose CRC bytes are all zero pass, as
//     drives that do not hand on the CRCs send them.
//   * No length limit on a text. A response cut short gives nothing when
//     the size information was among what was cut (where discs have it, at
//     the end); else the texts it holds whole.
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
