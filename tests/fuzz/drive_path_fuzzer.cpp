// Feeds arbitrary paths to the drive-root resolution with two image drives
// (D: holds a generated audio disc, E: names no file) and no real devices,
// and reads what a resolved path names, as the file layer would.
#include "platform/cd/drive_roots.h"
#include "tests/fuzz/fuzz_disc_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velunor;

platform::OpticalDriveSources makeSources() {
    fixtures::DiscSpec spec;
    spec.tracks = {{30}, {1}, {20, 0, fixtures::TrackKind::Data}};
    const auto image = fuzzing::writeProcessDiscImage("drive", spec);
    const fs::path folder = image.sheet.parent_path();
    platform::OpticalDriveSources sources;
    sources.sysClassBlock = folder / "no-sys";
    sources.devDirectory = folder / "no-dev";
    sources.imageList = image.sheet.string() + ":" + (folder / "absent.cue").string();
    return sources;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::OpticalDriveSources sources = makeSources();
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto resolved = platform::resolveDrivePath(path, sources);
    if (!resolved)
        return 0;
    if (path.size() < 2 || path[1] != ':')
        std::abort();
    if (!resolved->rest.empty() &&
        (resolved->rest.front() == '\\' || resolved->rest.front() == '/'))
        std::abort();
    // Only resolved paths are opened: anything else would be an ordinary
    // path of this machine's file system.
    if (resolved->rest.empty())
        (void)platform::listDirectory(path, sources);
    else if (const auto entry = platform::readDriveFile(path, sources);
             entry && entry->size() != platform::kTrackEntrySize)
        std::abort();
    return 0;
}
