// The C entry points of akrip32.dll. Each one guards the library object so
// that no C++ exception ever reaches a C caller: a failure inside becomes the
// call's failure value.
#include "cdda/akrip32.h"

#include "cdda/cdda_library.h"
#include "cdda/disc_reader.h"

namespace {

// The one library object behind every entry point, built on the first call; all callers share its
// handles and last error, and its mutex serialises them.
velunor::cdda::CddaLibrary& library() {
    static velunor::cdda::CddaLibrary instance;
    return instance;
}

// Returns what call returns, converted to Result; an exception of any type is caught here and
// onFailure is returned instead, so no C++ exception crosses into a C caller.
template <typename Call, typename Result> Result guarded(Call call, Result onFailure) {
    try {
        return call();
    } catch (...) {
        return onFailure;
    }
}

} // namespace

extern "C" {

int32_t GetCDList(CDUnitList* list) {
    return guarded([&] { return library().getCDList(list); }, int32_t{AKRIP32_FAILURE});
}

// 0 is the no-handle value, so a throw here looks like any refused request.
CDHandle GetCDHandle(CDHandleRequest* request) {
    return guarded([&] { return library().getCDHandle(request); }, CDHandle{0});
}

int32_t ModifyCDParms(CDHandle handle, int32_t parameter, uint32_t value) {
    return guarded([&] { return library().modifyCDParms(handle, parameter, value); },
                   int32_t{AKRIP32_FAILURE});
}

int32_t ReadTOC(CDHandle handle, TOCBuffer* toc) {
    return guarded([&] { return library().readTOC(handle, toc); }, int32_t{AKRIP32_FAILURE});
}

int32_t ReadCDAudioLBA(CDHandle handle, AudioReadBuffer* buffer) {
    return guarded([&] { return library().readCDAudioLBA(handle, buffer); },
                   int32_t{AKRIP32_FAILURE});
}

// If reading the error itself throws, the caller gets AKRIP32_ERR_INTERNAL.
int32_t GetAspiLibError(void) {
    return guarded([] { return library().takeLastError(); }, int32_t{AKRIP32_ERR_INTERNAL});
}

uint8_t GetAspiLibAspiError(void) {
    return guarded([] { return library().takeLastAspiStatus(); }, uint8_t{AKRIP32_SS_ERR});
}

int32_t CloseCDHandle(CDHandle handle) {
    return guarded([&] { return library().closeCDHandle(handle); }, int32_t{AKRIP32_FAILURE});
}

// -1 on a throw matches the library's own result for a bad handle or a unit without a disc.
int32_t GetSectorsReadAgain(CDHandle handle, uint32_t startSector, uint32_t sectorCount,
                            int32_t* cacheError) {
    return guarded(
        [&] { return library().sectorsReadAgain(handle, startSector, sectorCount, cacheError); },
        int32_t{-1});
}

int32_t SetReadMode(CDHandle handle, int32_t mode) {
    return guarded([&] { return library().setReadMode(handle, mode); }, int32_t{AKRIP32_FAILURE});
}

// -1 on a throw, the same value as for a bad handle.
int32_t GetReadsExact(CDHandle handle) {
    return guarded([&] { return library().readsExact(handle); }, int32_t{-1});
}

int32_t GetStreamAccurate(CDHandle handle) {
    return guarded([&] { return library().streamAccurate(handle); }, int32_t{-1});
}

int32_t ForgetCachedSectors(CDHandle handle, uint32_t startSector, uint32_t sectorCount) {
    return guarded([&] { return library().forgetCachedSectors(handle, startSector, sectorCount); },
                   int32_t{AKRIP32_FAILURE});
}

// Not wrapped in guarded: the handler goes straight to the disc reader code and never passes
// through the library object or its lock.
void SetReadActivityHandler(ReadActivityHandler handler) {
    velunor::cdda::setReadActivityHandler(handler);
}

} // extern "C"
