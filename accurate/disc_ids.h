// The names a disc goes by in the rip databases, from its table of contents
// alone: AccurateRip's three IDs and the path of its answer file, the
// FreeDB ID among them, and the CUETools database's TOC text. Pure
// functions, no library, no I/O; any thread may call.
#ifndef VELUNOR_ACCURATE_DISC_IDS_H
#define VELUNOR_ACCURATE_DISC_IDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace velunor::accurate {

struct TocTrack {
    std::uint32_t start = 0; // LSN of index 01
    bool audio = true;
};

struct DiscToc {
    std::vector<TocTrack> tracks; // in disc order
    std::uint32_t leadOut = 0;    // LSN of the lead-out, after every track
};

struct AccurateRipDiscId {
    int audioTracks = 0;
    std::uint32_t id1 = 0;
    std::uint32_t id2 = 0;
    std::uint32_t id3 = 0; // the FreeDB ID

    friend bool operator==(const AccurateRipDiscId&, const AccurateRipDiscId&) = default;
};

// The FreeDB ID over every track, data tracks included.
std::uint32_t freedbDiscId(const DiscToc& toc);

// Data tracks count in none of the sums but the FreeDB ID; on an Enhanced
// CD the lead-out is the disc's own, after its data track.
AccurateRipDiscId accurateRipDiscId(const DiscToc& toc);

// "c/1/2/dBAR-002-0000f21c-00027ef8-05021002.bin": where the answer for a
// disc lies under AccurateRip's base address.
std::string accurateRipPath(const AccurateRipDiscId& id);

// The IDs as a person reads them: "002-0000f21c-00027ef8-05021002".
std::string accurateRipIdText(const AccurateRipDiscId& id);

// "0:22365:39615": each track's start, a '-' before a data track's, the
// lead-out last, as the CUETools database's look-up takes it.
std::string ctdbToc(const DiscToc& toc);

} // namespace velunor::accurate

#endif
