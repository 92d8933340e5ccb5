// The CD-Text a disc carries in the lead-in, as a drive returns it for READ
// TOC/PMA/ATIP format 5: 18-byte packs, each pack type, track number,
// sequence number, block and character position, 12 bytes of text and a
// CRC. One block (block 0, English, ISO 8859-1) holds the sheet's titles and
// performers (pack types 0x80 and 0x81) and its catalogue number and ISRCs
// (0x8E), each type's texts zero-terminated one after the other from the
// album (track 0) through the last track and cut into packs without gaps;
// three size-information packs (0x8F) close the block.
//
// A block has room for 256 packs: a pack type that no longer fits is left
// out whole, later types with it, so that what is there stays readable.
//
// Pure functions, callable from any thread.
#ifndef VELUNOR_TESTS_SIMDRIVE_CD_TEXT_H
#define VELUNOR_TESTS_SIMDRIVE_CD_TEXT_H

#include "tests/simdrive/cue_sheet.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velunor::simdrive {

inline constexpr std::size_t kCdTextPackBytes = 18;

// The packs one after the other, without the response header; empty for a
// disc without CD-Text (no titles, performers, catalogue number or ISRCs).
std::vector<std::uint8_t> cdTextPacks(const CueSheet& sheet);

// The CRC a pack carries in its last two bytes, big-endian, over the first
// 16: CRC-16 with the CCITT polynomial x^16 + x^12 + x^5 + 1, initial value
// 0, the result inverted. The drive computes it on its own rather than with
// the CD layer's check (platform/cd/cd_text_packs.h): a drive that shared the
// reader's mistake would hide it.
std::uint16_t cdTextCrc(std::span<const std::uint8_t> bytes);

} // namespace velunor::simdrive

#endif
