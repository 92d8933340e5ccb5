// Track entries: the files of a drive root that stand for the tracks of an
// audio disc, told apart by their extension "cda" in any case.
#ifndef VELUNOR_DRIVES_TRACK_ENTRY_H
#define VELUNOR_DRIVES_TRACK_ENTRY_H

#include <optional>
#include <string_view>

namespace velunor::drives {

// The extension of a track entry, without its dot.
inline constexpr std::string_view kTrackEntryExtension = "cda";

// The text after the last "." of `name`; nullopt when the name has no ".".
std::optional<std::string_view> fileExtension(std::string_view name);

// Whether `name`'s extension, lower-cased, is "cda": true for "Track01.CDA"
// and ".cda", false for "track.cda.txt", "cda" and "noext".
bool isTrackEntryName(std::string_view name);

} // namespace velunor::drives

#endif
