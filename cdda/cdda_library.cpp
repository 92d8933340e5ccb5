/*
 * Carries out the akrip32 calls over a list of drives and up to sixteen open units. Calls lock the
 * one mutex, turn a handle into its slot with unitFor and check their arguments; most refusals
 * store an error code and a transport status through fail for the take calls to report later.
 * getCDList and getCDHandle read the drive list afresh each time, and a unit's place in it is its
 * adapter byte. A unit's disc reader is opened by discOf only when a call needs the disc, and it
 * picks up any read mode set before it existed.
 */
#include "cdda/cdda_library.h"

#include "platform/text/byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace velunor::cdda {
namespace {

using platform::OpticalDrive;
using platform::OpticalKind;

// OR'd with each track's control nibble to fill adrControl: ADR sits in the high four bits, so
// control 4 gives 0x14.
constexpr std::uint8_t kTocAdrPosition = 0x10; // ADR 1: Q sub-channel holds the position

// Copies text into a fixed field, cut to fit and always zero-terminated.
template <std::size_t N> void copyText(char (&field)[N], const std::string& text) {
    // Zeroing first pads the field and keeps the last byte 0, since at most N - 1 bytes are
    // copied; a 12-character product in product[17] leaves five zero bytes.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

using platform::putBigEndian32;

// Writes a four-byte big-endian address: the logical sector number itself, or 0 followed by
// minute, second and frame at 75 frames a second. lsn 0 becomes 0:2:0 (150 frames); lsn 16000
// becomes 16150 frames, 3:35:25.
void putAddress(std::uint8_t* out, std::int32_t lsn, bool msf) {
    if (!msf) {
        putBigEndian32(out, static_cast<std::uint32_t>(lsn));
        return;
    }
    // Minute/second/frame counts from the start of the lead-in's two seconds.
    const std::int32_t frames = lsn + 150;
    out[0] = 0;
    out[1] = static_cast<std::uint8_t>(frames / (60 * 75));
    out[2] = static_cast<std::uint8_t>(frames / 75 % 60);
    out[3] = static_cast<std::uint8_t>(frames % 75);
}

// Keeps the low eight bits, so an address number of 257 reports as 1. getCDHandle compares through
// the same masking, so a request built from getCDList's bytes matches.
std::uint8_t unitByte(int value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

std::vector<OpticalDrive> cdUnits(std::vector<OpticalDrive> drives) {
    if (drives.size() > AKRIP32_MAX_UNITS)
        drives.resize(AKRIP32_MAX_UNITS);
    return drives;
}

CddaLibrary::CddaLibrary(DriveLister lister, ReadPathPolicy policy)
    : lister_(std::move(lister)), policy_(policy) {}

// Stores the error and the transport status for the take calls and returns AKRIP32_FAILURE.
// Successes leave both alone, so they stay until taken or until the next failure overwrites them.
std::int32_t CddaLibrary::fail(std::int32_t error, std::uint8_t aspiStatus) {
    lastError_ = error;
    lastAspiStatus_ = aspiStatus;
    return AKRIP32_FAILURE;
}

std::int32_t CddaLibrary::getCDList(CDUnitList* list) {
    std::lock_guard lock(mutex_);
    if (!list)
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    const auto units = cdUnits(lister_());
    // The capacity byte is the caller's and is left as it is.
    list->count = static_cast<std::uint8_t>(units.size());
    for (std::size_t i = 0; i < AKRIP32_MAX_UNITS; ++i) {
        CDUnitEntry& entry = list->units[i];
        std::memset(&entry, 0, sizeof entry);
        if (i >= units.size())
            continue;
        const OpticalDrive& unit = units[i];
        // The adapter byte is the unit's place in the list, so that the
        // units stand in ascending adapter order whatever host numbers the
        // kernel gave the drives, and a handle names its device by place.
        entry.adapter = static_cast<std::uint8_t>(i);
        entry.target = unitByte(unit.address.target);
        entry.lun = unitByte(unit.address.lun);
        char description[sizeof entry.description];
        // Takes at most 8, 16 and 4 characters of vendor, product and revision, then the address;
        // snprintf cuts the whole to 64 characters plus the terminator.
        std::snprintf(description, sizeof description, "%.8s %.16s %.4s %d:%d:%d",
                      unit.vendor.c_str(), unit.product.c_str(), unit.revision.c_str(),
                      entry.adapter, entry.target, entry.lun);
        copyText(entry.description, description);
        copyText(entry.vendor, unit.vendor);
        copyText(entry.product, unit.product);
        copyText(entry.revision, unit.revision);
        if (unit.kind == OpticalKind::Image)
            copyText(entry.vendorSpecific, std::filesystem::path(unit.path).filename().string());
    }
    return AKRIP32_SUCCESS;
}

CDHandle CddaLibrary::getCDHandle(const CDHandleRequest* request) {
    std::lock_guard lock(mutex_);
    // A record smaller than 12 bytes, or of another version, is refused before the drive list is
    // read.
    if (!request || request->size < sizeof(CDHandleRequest) || request->version != 1) {
        fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
        return 0;
    }
    const auto units = cdUnits(lister_());
    const std::size_t place = request->adapter;
    // The adapter byte picks the unit by place, but target and lun must still match what getCDList
    // reported. A request made from an older list whose drives have since moved is therefore
    // refused.
    if (place >= units.size() || unitByte(units[place].address.target) != request->target ||
        unitByte(units[place].address.lun) != request->lun) {
        fail(AKRIP32_ERR_NO_DEVICE, AKRIP32_SS_NO_DEVICE);
        return 0;
    }
    // Only one handle per drive path: a second request for the same drive fails as busy until the
    // first handle is closed.
    for (const auto& open : handles_) {
        if (open && open->drive.path == units[place].path) {
            fail(AKRIP32_ERR_BUSY, AKRIP32_SS_ERR);
            return 0;
        }
    }
    const auto slot = std::find_if(handles_.begin(), handles_.end(),
                                   [](const auto& open) { return !open.has_value(); });
    if (slot == handles_.end()) {
        fail(AKRIP32_ERR_NO_FREE_HANDLE, AKRIP32_SS_ERR);
        return 0;
    }
    // Built from a whole record: clang decides whether OpenUnit is default
    // constructible while CddaLibrary is still incomplete, and refuses emplace().
    slot->emplace(OpenUnit{units[place], false, request->readSetting1, request->readSetting2,
                           nullptr, ReadMode::Secure});
    // Slot index plus one, so handles run from 1 to 16 and 0 stays free to mean failure.
    return static_cast<CDHandle>(slot - handles_.begin()) + 1;
}

// Gives null for handles outside 1..16 and for handles whose slot is empty, whether never opened
// or already closed.
CddaLibrary::OpenUnit* CddaLibrary::unitFor(CDHandle handle) {
    if (handle < 1 || handle > AKRIP32_MAX_HANDLES)
        return nullptr;
    auto& slot = handles_[static_cast<std::size_t>(handle - 1)];
    return slot ? &*slot : nullptr;
}

DiscReader* CddaLibrary::discOf(OpenUnit& unit) {
    // The reader is opened only once it is needed. A failed open leaves disc null, so the next
    // call tries again.
    if (!unit.disc) {
        ReadPath path =
            unit.drive.kind == OpticalKind::Device ? ReadPath::Paranoia : ReadPath::Direct;
        if (policy_ == ReadPathPolicy::ForceDirect)
            path = ReadPath::Direct;
        else if (policy_ == ReadPathPolicy::ForceParanoia)
            path = ReadPath::Paranoia;
        unit.disc = DiscReader::open(unit.drive.path, path);
        // A unit asked to read plainly before its disc was opened.
        if (unit.disc && unit.mode != ReadMode::Secure)
            unit.disc->setReadMode(unit.mode);
    }
    return unit.disc.get();
}

std::int32_t CddaLibrary::modifyCDParms(CDHandle handle, std::int32_t parameter,
                                        std::uint32_t value) {
    std::lock_guard lock(mutex_);
    OpenUnit* unit = unitFor(handle);
    if (!unit)
        return fail(AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB);
    if (parameter != AKRIP32_PARM_TOC_ADDRESS_FORM)
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    // Any non-zero value selects minute/second/frame; it changes only how later readTOC calls
    // write addresses.
    unit->msfAddresses = value != 0;
    return AKRIP32_SUCCESS;
}

std::int32_t CddaLibrary::readTOC(CDHandle handle, TOCBuffer* toc) {
    std::lock_guard lock(mutex_);
    OpenUnit* unit = unitFor(handle);
    if (!unit)
        return fail(AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB);
    if (!toc)
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    // This may open the disc for the first time; without a disc the call fails with
    // AKRIP32_ERR_NO_DISC.
    DiscReader* disc = discOf(*unit);
    if (!disc)
        return fail(AKRIP32_ERR_NO_DISC, AKRIP32_SS_ERR);

    const DiscToc& disc_toc = disc->toc();
    std::memset(toc, 0, sizeof *toc);
    // One entry per track plus the lead-out. length counts the two track-number bytes and eight
    // bytes per entry, so 10 tracks give 2 + 8 × 11 = 90.
    const std::size_t entries = disc_toc.tracks.size() + 1;
    const std::uint32_t length = 2 + 8 * static_cast<std::uint32_t>(entries);
    platform::putBigEndian16(toc->length, static_cast<std::uint16_t>(length));
    toc->firstTrack = static_cast<std::uint8_t>(disc_toc.firstTrack);
    toc->lastTrack = static_cast<std::uint8_t>(disc_toc.lastTrack);
    for (std::size_t i = 0; i < disc_toc.tracks.size(); ++i) {
        TOCEntry& entry = toc->entries[i];
        entry.adrControl = kTocAdrPosition | disc_toc.tracks[i].control;
        entry.trackNumber = static_cast<std::uint8_t>(disc_toc.tracks[i].number);
        putAddress(entry.address, disc_toc.tracks[i].lsn, unit->msfAddresses);
    }
    TOCEntry& leadOut = toc->entries[disc_toc.tracks.size()];
    leadOut.adrControl = kTocAdrPosition | disc_toc.leadOutControl;
    leadOut.trackNumber = AKRIP32_LEADOUT_TRACK;
    putAddress(leadOut.address, disc_toc.leadOut, unit->msfAddresses);
    return AKRIP32_SUCCESS;
}

std::int32_t CddaLibrary::readCDAudioLBA(CDHandle handle, AudioReadBuffer* buffer) {
    std::lock_guard lock(mutex_);
    OpenUnit* unit = unitFor(handle);
    if (!unit)
        return fail(AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB);
    if (!buffer)
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    // The data area of the record never holds more than 26 sectors, whatever
    // the capacity field claims.
    const std::uint64_t wanted = std::uint64_t{buffer->sectorCount} * kSectorBytes;
    // wanted is computed in 64 bits so that a huge sectorCount cannot wrap, and room is the
    // smaller of capacity and 61152. Twenty-six sectors need 26 × 2352 = 61152 bytes and fit; 27
    // sectors need 63504 and fail as too small.
    const std::uint64_t room = std::min<std::uint64_t>(buffer->capacity, AKRIP32_DATA_CAPACITY);
    if (buffer->sectorCount == 0)
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    if (wanted > room)
        return fail(AKRIP32_ERR_BUFFER_TOO_SMALL, AKRIP32_SS_BUFFER_TOO_BIG);
    // Sector numbers above the largest int32 are refused, because the reader takes them signed.
    if (buffer->startSector > 0x7FFFFFFFu)
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    DiscReader* disc = discOf(*unit);
    if (!disc)
        return fail(AKRIP32_ERR_NO_DISC, AKRIP32_SS_ERR);
    if (!disc->readAudio(static_cast<std::int32_t>(buffer->startSector), buffer->sectorCount,
                         buffer->data))
        return fail(AKRIP32_ERR_READ, AKRIP32_SS_ERR);
    buffer->bytesDelivered = static_cast<std::uint32_t>(wanted);
    buffer->dataOffset = 0;
    buffer->status = AKRIP32_SS_COMP;
    return AKRIP32_SUCCESS;
}

std::int32_t CddaLibrary::sectorsReadAgain(CDHandle handle, std::uint32_t startSector,
                                           std::uint32_t sectorCount, std::int32_t* cacheError) {
    std::lock_guard lock(mutex_);
    OpenUnit* unit = unitFor(handle);
    // Unlike the other calls, this neither opens the disc nor records a last error; a unit whose
    // disc was never opened gives -1.
    if (!unit || !unit->disc)
        return -1;
    // cacheError reflects the reader's last failure whatever range is asked, and it is written
    // before the range check.
    if (cacheError)
        *cacheError = unit->disc->lastFailure() == DiscReader::Failure::DriveCache ? 1 : 0;
    if (startSector > 0x7FFFFFFFu)
        return 0;
    return static_cast<std::int32_t>(
        unit->disc->sectorsReadAgain(static_cast<std::int32_t>(startSector), sectorCount));
}

std::int32_t CddaLibrary::setReadMode(CDHandle handle, std::int32_t mode) {
    std::lock_guard lock(mutex_);
    OpenUnit* unit = unitFor(handle);
    if (!unit)
        return fail(AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB);
    switch (mode) {
    case AKRIP32_READ_SECURE:
        unit->mode = ReadMode::Secure;
        break;
    case AKRIP32_READ_PLAIN:
        unit->mode = ReadMode::Plain;
        break;
    case AKRIP32_READ_PLAIN_FRESH:
        unit->mode = ReadMode::PlainFresh;
        break;
    default:
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    }
    // If there is no reader yet, the mode waits in the unit and discOf applies it when the disc is
    // opened.
    if (unit->disc)
        unit->disc->setReadMode(unit->mode);
    return AKRIP32_SUCCESS;
}

std::int32_t CddaLibrary::askDisc(CDHandle handle, bool (DiscReader::*fact)() const) {
    std::lock_guard lock(mutex_);
    OpenUnit* unit = unitFor(handle);
    DiscReader* disc = unit ? discOf(*unit) : nullptr;
    if (!disc)
        return -1;
    return (disc->*fact)() ? 1 : 0;
}

std::int32_t CddaLibrary::readsExact(CDHandle handle) {
    return askDisc(handle, &DiscReader::readsExact);
}

std::int32_t CddaLibrary::streamAccurate(CDHandle handle) {
    return askDisc(handle, &DiscReader::streamAccurate);
}

std::int32_t CddaLibrary::forgetCachedSectors(CDHandle handle, std::uint32_t startSector,
                                              std::uint32_t sectorCount) {
    std::lock_guard lock(mutex_);
    OpenUnit* unit = unitFor(handle);
    if (!unit)
        return fail(AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB);
    // Both numbers must fit a positive int32, because they are passed on signed; an empty range is
    // refused.
    if (sectorCount == 0 || startSector > 0x7FFFFFFFu || sectorCount > 0x7FFFFFFFu)
        return fail(AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB);
    DiscReader* disc = discOf(*unit);
    if (!disc)
        return fail(AKRIP32_ERR_NO_DISC, AKRIP32_SS_ERR);
    if (!disc->forgetCachedSectors(static_cast<std::int32_t>(startSector),
                                   static_cast<std::int32_t>(sectorCount)))
        return fail(AKRIP32_ERR_READ, AKRIP32_SS_ERR);
    return AKRIP32_SUCCESS;
}

std::int32_t CddaLibrary::closeCDHandle(CDHandle handle) {
    std::lock_guard lock(mutex_);
    if (!unitFor(handle))
        return fail(AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB);
    // Resetting the slot destroys the unit's disc reader and frees the handle number for the next
    // getCDHandle.
    handles_[static_cast<std::size_t>(handle - 1)].reset();
    return AKRIP32_SUCCESS;
}

std::int32_t CddaLibrary::takeLastError() {
    std::lock_guard lock(mutex_);
    // Returns the stored code and resets it to AKRIP32_ERR_NONE, so a second call reports nothing
    // until another failure.
    return std::exchange(lastError_, AKRIP32_ERR_NONE);
}

std::uint8_t CddaLibrary::takeLastAspiStatus() {
    std::lock_guard lock(mutex_);
    return std::exchange(lastAspiStatus_, std::uint8_t{AKRIP32_SS_COMP});
}

} // namespace velunor::cdda
