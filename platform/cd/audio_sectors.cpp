// Raw audio sectors of a real drive, for the search of its read offset.
#include "platform/cd/cd_audio.h"

#include <cdio/cdio.h>
#include <memory>

namespace velunor::platform {

std::optional<std::vector<std::uint8_t>> CdDevice::readAudioSectors(std::int32_t lsn,
                                                                    std::uint32_t count) const {
    // Only a real drive is read here; an image, a negative sector or a zero count gives nullopt.
    if (drive_.kind != OpticalKind::Device || lsn < 0 || count == 0) {
        return std::nullopt;
    }
    const std::unique_ptr<CdIo_t, void (*)(CdIo_t*)> cdio(
        cdio_open(drive_.path.c_str(), DRIVER_DEVICE), cdio_destroy);
    if (!cdio) {
        return std::nullopt;
    }
    // One raw frame per sector, counted in size_t so a large count cannot overflow 32-bit
    // arithmetic; a failed read returns nothing rather than partial data.
    std::vector<std::uint8_t> bytes(std::size_t{count} * CDIO_CD_FRAMESIZE_RAW);
    if (cdio_read_audio_sectors(cdio.get(), bytes.data(), lsn, count) != DRIVER_OP_SUCCESS) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace velunor::platform
