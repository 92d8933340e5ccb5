// The calls and records that the track extractor exchanges with the CD-DA
// extraction library akrip32.dll. Every record is a packed byte record with
// little-endian integers, except the fields marked big-endian, which carry
// the drive's own READ TOC response unchanged. The extractor owns the
// records; the library fills them.
#ifndef VELUNOR_CDDA_AKRIP32_H
#define VELUNOR_CDDA_AKRIP32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(AKRIP32_BUILDING_LIBRARY)
#define AKRIP32_API __attribute__((visibility("default")))
#else
#define AKRIP32_API
#endif

enum {
    AKRIP32_MAX_UNITS = 8,
    AKRIP32_MAX_HANDLES = 16,
    AKRIP32_TOC_ENTRIES = 100,
    AKRIP32_SECTOR_BYTES = 2352,
    AKRIP32_CHUNK_SECTORS = 26,
    AKRIP32_DATA_CAPACITY = AKRIP32_CHUNK_SECTORS * AKRIP32_SECTOR_BYTES,
    AKRIP32_LEADOUT_TRACK = 0xAA,
};

// Status values returned by the calls.
enum { AKRIP32_SUCCESS = 1, AKRIP32_FAILURE = 4 };

// Parameter id of ModifyCDParms: the address form of the table of contents
// (0 = logical block numbers, non-zero = minute/second/frame).
enum { AKRIP32_PARM_TOC_ADDRESS_FORM = 0x24 };

// Error codes that GetAspiLibError reports; 0 means none.
enum {
    AKRIP32_ERR_NONE = 0,
    AKRIP32_ERR_BAD_HANDLE = -1,
    AKRIP32_ERR_BAD_ARGUMENT = -2,
    AKRIP32_ERR_BUFFER_TOO_SMALL = -3,
    AKRIP32_ERR_NO_DISC = -4,
    AKRIP32_ERR_READ = -5,
    AKRIP32_ERR_NO_DEVICE = -6,
    AKRIP32_ERR_BUSY = -7,
    AKRIP32_ERR_NO_FREE_HANDLE = -8,
    AKRIP32_ERR_INTERNAL = -9,
};

// Raw status bytes of a failed transport command, as GetAspiLibAspiError
// reports them. 1 means the last command completed.
enum {
    AKRIP32_SS_COMP = 0x01,
    AKRIP32_SS_ERR = 0x04,
    AKRIP32_SS_INVALID_CMD = 0x80,
    AKRIP32_SS_NO_DEVICE = 0x82,
    AKRIP32_SS_INVALID_SRB = 0xE0,
    AKRIP32_SS_BUFFER_TOO_BIG = 0xE6,
};

#pragma pack(push, 1)

typedef struct CDUnitEntry {
    uint8_t adapter;
    uint8_t target;
    uint8_t lun;
    uint8_t reserved;
    char description[65]; // vendor, product, revision and "adapter:target:lun"
    char vendor[9];
    char product[17];
    char revision[5];
    char vendorSpecific[21];
} CDUnitEntry;

typedef struct CDUnitList {
    uint8_t capacity; // left 0 by the caller and never taken as a bound
    uint8_t count;
    CDUnitEntry units[AKRIP32_MAX_UNITS];
} CDUnitList;

typedef struct CDHandleRequest {
    uint8_t size;    // at least 12
    uint8_t version; // 1
    uint8_t adapter;
    uint8_t target;
    uint8_t lun;
    uint8_t readMethod; // 0: the library finds a read command that works
    uint8_t unused[4];
    uint8_t readSetting1;
    uint8_t readSetting2;
} CDHandleRequest;

typedef struct TOCEntry {
    uint8_t reserved1;
    uint8_t adrControl; // ADR in the high four bits, control in the low four
    uint8_t trackNumber;
    uint8_t reserved2;
    uint8_t address[4]; // big-endian
} TOCEntry;

typedef struct TOCBuffer {
    uint8_t length[2]; // big-endian, bytes that follow this field
    uint8_t firstTrack;
    uint8_t lastTrack;
    TOCEntry entries[AKRIP32_TOC_ENTRIES];
} TOCBuffer;

typedef struct AudioReadBuffer {
    uint32_t startSector;
    uint32_t sectorCount;
    uint32_t capacity; // bytes in the data area the caller offers
    uint32_t bytesDelivered;
    uint32_t status;
    int32_t dataOffset; // where in the data area the delivered audio begins
    uint8_t data[AKRIP32_DATA_CAPACITY];
} AudioReadBuffer;

#pragma pack(pop)

typedef int32_t CDHandle; // 1 to 16; 0 is no handle

AKRIP32_API int32_t GetCDList(CDUnitList* list);
AKRIP32_API CDHandle GetCDHandle(CDHandleRequest* request);
AKRIP32_API int32_t ModifyCDParms(CDHandle handle, int32_t parameter, uint32_t value);
AKRIP32_API int32_t ReadTOC(CDHandle handle, TOCBuffer* toc);
AKRIP32_API int32_t ReadCDAudioLBA(CDHandle handle, AudioReadBuffer* buffer);
AKRIP32_API int32_t GetAspiLibError(void);
AKRIP32_API uint8_t GetAspiLibAspiError(void);
AKRIP32_API int32_t CloseCDHandle(CDHandle handle);

// Not one of the drive calls: Velunor's own addition. The handler is called
// whenever the drive answers a read inside ReadCDAudioLBA, also a failed
// one, so that a caller can tell a long, working read (a drive re-reading a
// scratch) from one that hangs. It runs on the reading thread; NULL removes
// it.
typedef void (*ReadActivityHandler)(void);
AKRIP32_API void SetReadActivityHandler(ReadActivityHandler handler);

// Also Velunor's own: after reads of the sectors [startSector, startSector +
// sectorCount) through ReadCDAudioLBA, how many of them the drive failed to
// give at the first try and were read again before they were verified. A
// failed last read (AKRIP32_ERR_READ) also tells why in *cacheError: 1 when
// the drive's cache kept the reads from being verified, else 0. Returns the
// count, or -1 for a bad handle or a unit without a disc.
AKRIP32_API int32_t GetSectorsReadAgain(CDHandle handle, uint32_t startSector, uint32_t sectorCount,
                                        int32_t* cacheError);

// Also Velunor's own: how ReadCDAudioLBA reads the unit from now on.
// AKRIP32_READ_SECURE, the default, verifies what it reads as well as the
// library can (a drive's sectors through paranoia's overlapping reads, past
// the drive's cache, with retries); AKRIP32_READ_PLAIN sends one read
// command for each call and gives the sectors as the drive does, without a
// retry and without verification; AKRIP32_READ_PLAIN_FRESH does the same but
// never lets the drive's cache answer: before a read of sectors the drive
// may still hold, it reads enough others (a read that cannot be kept from
// the cache fails, AKRIP32_ERR_READ with the cache error of
// GetSectorsReadAgain). A unit whose reads are exact by nature
// (a disc image) reads alike in both. Each change, and each call with
// AKRIP32_READ_SECURE, starts the verification afresh: nothing a secure
// read verified before is taken again. Returns AKRIP32_SUCCESS, or
// AKRIP32_FAILURE for a bad handle or mode.
enum { AKRIP32_READ_SECURE = 0, AKRIP32_READ_PLAIN = 1, AKRIP32_READ_PLAIN_FRESH = 2 };
AKRIP32_API int32_t SetReadMode(CDHandle handle, int32_t mode);

// 1 when every read of the unit gives exactly what the disc holds (a disc
// image): one read is proof enough. 0 for a drive; -1 for a bad handle or a
// unit without a disc.
AKRIP32_API int32_t GetReadsExact(CDHandle handle);

// Also Velunor's own: 1 when a read of the unit starts exactly at the sector
// asked for (an image; a drive whose capabilities page says its CD-DA stream
// is accurate), 0 when a drive may give a read displaced by some samples,
// differently from read to read; -1 for a bad handle or a unit without a disc.
AKRIP32_API int32_t GetStreamAccurate(CDHandle handle);

// Before the sectors [startSector, startSector + sectorCount), just read in
// that order, are read again in the same order: reads elsewhere on the disc
// until the drive's cache, which would answer with its own copies, no
// longer holds them. AKRIP32_SUCCESS; AKRIP32_FAILURE (AKRIP32_ERR_READ)
// when the disc leaves no room to read enough other sectors, so that a read
// again would prove nothing.
AKRIP32_API int32_t ForgetCachedSectors(CDHandle handle, uint32_t startSector,
                                        uint32_t sectorCount);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(CDUnitEntry) == 121, "CDUnitEntry is 121 bytes");
static_assert(sizeof(CDUnitList) == 970, "CDUnitList is 970 bytes");
static_assert(sizeof(CDHandleRequest) == 12, "CDHandleRequest is 12 bytes");
static_assert(sizeof(TOCEntry) == 8, "TOCEntry is 8 bytes");
static_assert(sizeof(TOCBuffer) == 804, "TOCBuffer is 804 bytes");
static_assert(sizeof(AudioReadBuffer) == 24 + 61152, "AudioReadBuffer is 24 + 61152 bytes");
#else
_Static_assert(sizeof(CDUnitEntry) == 121, "CDUnitEntry is 121 bytes");
_Static_assert(sizeof(CDUnitList) == 970, "CDUnitList is 970 bytes");
_Static_assert(sizeof(CDHandleRequest) == 12, "CDHandleRequest is 12 bytes");
_Static_assert(sizeof(TOCEntry) == 8, "TOCEntry is 8 bytes");
_Static_assert(sizeof(TOCBuffer) == 804, "TOCBuffer is 804 bytes");
_Static_assert(sizeof(AudioReadBuffer) == 24 + 61152, "AudioReadBuffer is 24 + 61152 bytes");
#endif

#endif
