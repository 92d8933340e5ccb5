#include "tests/support/image_drives.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velunor::test_support {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kIsoBlockBytes = 2048;
// A raw MODE1 sector: 12 bytes of sync and 4 of header before the user data.
constexpr std::uint32_t kUserDataOffset = 16;

std::vector<char> readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

platform::OpticalDriveSources imageSources(const test_support::TempDir& dir,
                                           const std::vector<fs::path>& sheets) {
    platform::OpticalDriveSources sources;
    sources.sysClassBlock = dir / "no-sysfs";
    sources.devDirectory = dir / "no-dev";
    for (const fs::path& sheet : sheets) {
        if (!sources.imageList.empty())
            sources.imageList += ':';
        sources.imageList += sheet.string();
    }
    return sources;
}

fixtures::DiscImage writeAudioDisc(const fs::path& sheet) {
    fixtures::DiscSpec spec;
    spec.tracks = {{100}, {25}, {26}};
    return fixtures::writeDiscImage(sheet, spec);
}

fixtures::DiscImage writeIsoDisc(const test_support::TempDir& dir, const fs::path& sheet,
                                 const std::vector<IsoFile>& files) {
    const fs::path tree = dir / "iso-tree";
    fs::create_directories(tree);
    for (const IsoFile& file : files) {
        if (file.name.ends_with('/')) {
            fs::create_directories(tree / file.name);
            continue;
        }
        std::ofstream(tree / file.name, std::ios::binary) << file.content;
    }
    const fs::path iso = dir / "disc.iso";
    const auto made =
        test_support::runChild({GENISOIMAGE_PATH, "-quiet", "-o", iso.string(), tree.string()});
    if (made.exitStatus != 0)
        throw std::runtime_error("genisoimage failed: " + made.errors);
    const std::vector<char> isoBytes = readWholeFile(iso);
    const auto blocks = static_cast<std::uint32_t>(isoBytes.size() / kIsoBlockBytes);

    // The generator lays out the raw MODE1 sectors; their user data then
    // becomes the ISO image, block for block.
    fixtures::DiscSpec spec;
    spec.tracks = {{blocks, 0, fixtures::TrackKind::Data}};
    fixtures::DiscImage image = fixtures::writeDiscImage(sheet, spec);
    std::fstream bin(image.bin, std::ios::binary | std::ios::in | std::ios::out);
    for (std::uint32_t s = 0; s < blocks; ++s) {
        bin.seekp(static_cast<std::streamoff>(s) * fixtures::kSectorBytes + kUserDataOffset);
        bin.write(isoBytes.data() + static_cast<std::size_t>(s) * kIsoBlockBytes, kIsoBlockBytes);
    }
    if (!bin.flush())
        throw std::runtime_error("cannot write " + image.bin.string());
    return image;
}

fixtures::DiscImage writeSparseDisc(const fs::path& sheet, fixtures::DiscSpec spec) {
    // The generator writes one sector only; the bin is then stretched to its
    // full length without writing, so the rest reads as zeros and occupies
    // no blocks. libcdio takes the lead-out of a cue image from the bin's
    // size.
    spec.truncateToSectors = 1;
    fixtures::DiscImage image = fixtures::writeDiscImage(sheet, spec);
    fs::resize_file(image.bin, static_cast<std::uintmax_t>(image.leadOut) * fixtures::kSectorBytes);
    image.binSectors = image.leadOut;
    return image;
}

fixtures::DiscImage writeLongAudioDisc(const fs::path& sheet) {
    // Absolute 4:32:50 is LSN 20300, 40:10:00 is 180600 and the lead-out at
    // 45:00:30 is 202380.
    fixtures::DiscSpec spec;
    spec.tracks = {{20300}, {160300}, {21780}};
    return writeSparseDisc(sheet, spec);
}

} // namespace velunor::test_support
