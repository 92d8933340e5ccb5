// The state and behaviour behind the C calls of akrip32.dll: the unit list,
// up to 16 open unit handles, and the last error. The shared object keeps one
// instance; tests make their own.
//
// Every member is safe to call from any thread; calls are serialised.
#ifndef VELUNOR_CDDA_CDDA_LIBRARY_H
#define VELUNOR_CDDA_CDDA_LIBRARY_H

#include "cdda/akrip32.h"
#include "cdda/disc_reader.h"
#include "platform/cd/cd_devices.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velunor::cdda {

// Which read path a unit uses: the natural one (paranoia for real drives,
// direct for images), or one forced for every unit.
enum class ReadPathPolicy { ByUnitKind, ForceDirect, ForceParanoia };

// The units the library offers, in unit-number order: the drives in the
// order given (the program's drives in letter order), at most eight. Unit i
// has the adapter byte i.
std::vector<platform::OpticalDrive> cdUnits(std::vector<platform::OpticalDrive> drives);

class CddaLibrary {
  public:
    using DriveLister = std::function<std::vector<platform::OpticalDrive>()>;

    explicit CddaLibrary(
        DriveLister lister = [] { return platform::listCdUnits(); },
        ReadPathPolicy policy = ReadPathPolicy::ByUnitKind);

    std::int32_t getCDList(CDUnitList* list);
    CDHandle getCDHandle(const CDHandleRequest* request);
    std::int32_t modifyCDParms(CDHandle handle, std::int32_t parameter, std::uint32_t value);
    std::int32_t readTOC(CDHandle handle, TOCBuffer* toc);
    std::int32_t readCDAudioLBA(CDHandle handle, AudioReadBuffer* buffer);
    std::int32_t closeCDHandle(CDHandle handle);
    // See GetSectorsReadAgain.
    std::int32_t sectorsReadAgain(CDHandle handle, std::uint32_t startSector,
                                  std::uint32_t sectorCount, std::int32_t* cacheError);

    // See SetReadMode, GetReadsExact, GetStreamAccurate and ForgetCachedSectors.
    std::int32_t setReadMode(CDHandle handle, std::int32_t mode);
    std::int32_t readsExact(CDHandle handle);
    std::int32_t streamAccurate(CDHandle handle);
    std::int32_t forgetCachedSectors(CDHandle handle, std::uint32_t startSector,
                                     std::uint32_t sectorCount);

    // Both report the last failure and reset it (to 0 and 1 respectively).
    std::int32_t takeLastError();
    std::uint8_t takeLastAspiStatus();

  private:
    // 1 or 0 as `fact` says of the unit's disc; -1 for a bad handle or a
    // unit without a disc.
    std::int32_t askDisc(CDHandle handle, bool (DiscReader::*fact)() const);
    struct OpenUnit {
        platform::OpticalDrive drive;
        bool msfAddresses = false;
        std::uint8_t readSetting1 = 0;
        std::uint8_t readSetting2 = 0;
        // Opened on first use and kept: a unit with no disc gets a handle,
        // and its table of contents fails until a disc is there.
        std::unique_ptr<DiscReader> disc;
        ReadMode mode = ReadMode::Secure;
    };

    std::int32_t fail(std::int32_t error, std::uint8_t aspiStatus);
    OpenUnit* unitFor(CDHandle handle);
    DiscReader* discOf(OpenUnit& unit);

    std::mutex mutex_;
    DriveLister lister_;
    ReadPathPolicy policy_;
    std::array<std::optional<OpenUnit>, AKRIP32_MAX_HANDLES> handles_;
    std::int32_t lastError_ = AKRIP32_ERR_NONE;
    std::uint8_t lastAspiStatus_ = AKRIP32_SS_COMP;
};

} // namespace velunor::cdda

#endif
