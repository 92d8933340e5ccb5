// Drives for the tests of this folder: disc images in a private temporary
// directory, offered as optical drives through explicit sources with an
// empty sysfs, so that a real drive in the test machine never takes a letter.
#ifndef VELUNOR_TESTS_SUPPORT_IMAGE_DRIVES_H
#define VELUNOR_TESTS_SUPPORT_IMAGE_DRIVES_H

#include "platform/cd/cd_devices.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velunor::test_support {

// Sources that list exactly the given sheets as drives D:, E:, ... in order.
platform::OpticalDriveSources imageSources(const test_support::TempDir& dir,
                                           const std::vector<std::filesystem::path>& sheets);

// An audio disc of three tracks: 100, 25 and 26 sectors, no pregaps.
fixtures::DiscImage writeAudioDisc(const std::filesystem::path& sheet);

// A disc with one MODE1 data track whose file system is a small ISO 9660
// image made by genisoimage from `files` (name and content; a name ending in
// "/" is a directory).
struct IsoFile {
    std::string name;
    std::string content;
};
fixtures::DiscImage writeIsoDisc(const test_support::TempDir& dir,
                                 const std::filesystem::path& sheet,
                                 const std::vector<IsoFile>& files);

// A cue image of `spec` whose bin holds only its first sector as written
// and zeros after it, stored sparse: a disc of any length at next to no
// cost, for tests that need positions rather than audio.
fixtures::DiscImage writeSparseDisc(const std::filesystem::path& sheet, fixtures::DiscSpec spec);

// The disc of the track-length cases, 45:00:30 long: track 2 starts at the
// absolute position 4:32:50, track 3, the last, at 40:10:00. The bin is
// sparse, so it takes next to no room on disk.
fixtures::DiscImage writeLongAudioDisc(const std::filesystem::path& sheet);

} // namespace velunor::test_support

#endif
