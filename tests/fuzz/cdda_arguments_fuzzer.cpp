// Feeds arbitrary handle requests and read records to the CD-DA library,
// whose one unit is a generated disc image: the input's first twelve bytes
// are a CDHandleRequest, the next twenty-four the header of an
// AudioReadBuffer (start, count, capacity, and the fields a caller may leave
// dirty), and one more byte picks the handle to read with. A read that
// succeeds must stay inside the data area and deliver what was asked.
#include "cdda/cdda_library.h"
#include "tests/fuzz/fuzz_disc_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velunor;

constexpr std::size_t kHeaderBytes = offsetof(AudioReadBuffer, data);

platform::OpticalDrive makeImageDrive() {
    fixtures::DiscSpec spec;
    spec.tracks = {{40}, {3}, {10, 0, fixtures::TrackKind::Data}};
    const auto image = fuzzing::writeProcessDiscImage("cdda", spec);
    platform::OpticalDrive drive;
    drive.kind = platform::OpticalKind::Image;
    drive.path = image.sheet.string();
    drive.address = platform::ScsiAddress{0, 0, 0, 0};
    drive.vendor = "VELUNOR";
    drive.product = "DISC IMAGE";
    drive.revision = "1.0";
    return drive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::OpticalDrive drive = makeImageDrive();
    static cdda::CddaLibrary library([] { return std::vector{drive}; },
                                     cdda::ReadPathPolicy::ForceDirect);
    static auto buffer = std::make_unique<AudioReadBuffer>();

    CDHandleRequest request{};
    std::memcpy(&request, data, std::min(size, sizeof request));
    const CDHandle handle = library.getCDHandle(&request);
    (void)library.takeLastError();
    if (handle < 0 || handle > AKRIP32_MAX_HANDLES)
        std::abort();
    if (size <= sizeof request) {
        if (handle)
            library.closeCDHandle(handle);
        return 0;
    }
    data += sizeof request;
    size -= sizeof request;

    std::memset(buffer.get(), 0xA5, sizeof *buffer);
    std::memcpy(buffer.get(), data, std::min(size, kHeaderBytes));
    const std::size_t consumed = std::min(size, kHeaderBytes);
    // Any handle number, open or not, when the input names one.
    const CDHandle readHandle = size > consumed ? static_cast<std::int8_t>(data[consumed]) : handle;
    const std::uint32_t asked = buffer->sectorCount;
    if (library.readCDAudioLBA(readHandle, buffer.get()) == AKRIP32_SUCCESS) {
        if (buffer->dataOffset < 0 ||
            std::uint64_t{asked} * 2352 + static_cast<std::uint32_t>(buffer->dataOffset) >
                AKRIP32_DATA_CAPACITY ||
            buffer->bytesDelivered != asked * 2352u)
            std::abort();
    }
    (void)library.takeLastError();
    if (handle)
        library.closeCDHandle(handle);
    return 0;
}
