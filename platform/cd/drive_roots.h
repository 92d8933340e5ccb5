// The file layer's view of paths that begin with the letter of an optical
// drive (D:\ and on), and directory listings.
//
// A drive root lists what Windows shows for a disc: on an audio disc one
// track entry per audio track (Track01.cda, Track02.cda, ...), each a 44-byte
// RIFF "CDDA" file describing the track; on a disc without audio tracks the
// root of its ISO 9660 file system; nothing without a disc or with a disc
// that cannot be read. Every other path, C:\ included, is an ordinary POSIX
// path.
//
// Nothing is cached: each call asks the drive again. Any thread may call.
#ifndef VELUNOR_PLATFORM_CD_DRIVE_ROOTS_H
#define VELUNOR_PLATFORM_CD_DRIVE_ROOTS_H

#include "platform/cd/cd_audio.h"
#include "platform/cd/cd_devices.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform {

// A path on an optical drive.
struct DrivePath {
    LogicalDrive drive;
    // What follows the root and its separators: "" for the root itself,
    // "Track01.cda" for an entry of the root.
    std::string rest;
};

// Resolves "D:\Track01.cda" onto the optical drive of its letter. Both
// separators are accepted and may be doubled ("D:\\Track01.cda"), the letter
// may be lower case, and "D:" alone is the root. nullopt for every path that
// does not start with the letter of an optical drive.
std::optional<DrivePath> resolveDrivePath(std::string_view path,
                                          const OpticalDriveSources& sources);
std::optional<DrivePath> resolveDrivePath(std::string_view path);

// What a search for "*.*" in `directory` finds: every entry, files and
// subdirectories alike, without "." and "..", in the order the disc or the
// file system gives them. A directory that cannot be listed (no disc, drive
// not ready, unreadable disc, missing POSIX directory) gives no entries.
// Below a drive root nothing is listed: the program lists roots only.
std::vector<DirectoryEntry> listDirectory(std::string_view directory,
                                          const OpticalDriveSources& sources);
std::vector<DirectoryEntry> listDirectory(std::string_view directory);

// The bytes of a track entry in a drive root, as opening it for reading
// gives them. nullopt for any other path, for a drive without a disc and for
// a disc that cannot be read; ordinary files are read with the usual calls.
std::optional<std::vector<std::uint8_t>> readDriveFile(std::string_view path,
                                                       const OpticalDriveSources& sources);
std::optional<std::vector<std::uint8_t>> readDriveFile(std::string_view path);

// "Track07.cda": the track's number on the disc, two digits at least.
std::string trackEntryName(int trackNumber);

inline constexpr std::size_t kTrackEntrySize = 44;

// The content of the track entry of audio track `trackNumber`: "RIFF", 36,
// "CDDA", a "fmt " chunk of 24 bytes with version 1, the track number, the
// disc's serial number, start and length in sectors, start as absolute MSF
// and length as MSF (frames, seconds, minutes, 0 each), all little-endian.
// The start in sectors is the track's LSN; the length runs to the next
// track's start, or to the lead-out after the last track. nullopt when the
// disc has no such track.
std::optional<std::array<std::uint8_t, kTrackEntrySize>> makeTrackEntry(const DiscToc& toc,
                                                                        int trackNumber);

// The serial number a disc's track entries carry: the disc's CDDB identifier,
// which depends on the table of contents alone.
std::uint32_t discSerialNumber(const DiscToc& toc);

} // namespace velunor::platform

#endif
