#include "cdda/cdda_library.h"
#include "platform/text/byte_order.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_sysfs.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace velunor::cdda {
namespace {

namespace fs = std::filesystem;
using fixtures::DiscSpec;
using fixtures::ImageFormat;
using fixtures::TrackKind;
using fixtures::TrackSpec;
using platform::OpticalDrive;
using platform::OpticalKind;
using platform::ScsiAddress;

OpticalDrive imageDrive(const fs::path& sheet, int adapter) {
    OpticalDrive drive;
    drive.kind = OpticalKind::Image;
    drive.path = sheet.string();
    drive.address = ScsiAddress{adapter, 0, 0, 0};
    drive.vendor = "VELUNOR";
    drive.product = "DISC IMAGE";
    drive.revision = "1.0";
    return drive;
}

CDHandleRequest requestFor(int adapter, int target = 0, int lun = 0) {
    CDHandleRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = sizeof request;
    request.version = 1;
    request.adapter = static_cast<std::uint8_t>(adapter);
    request.target = static_cast<std::uint8_t>(target);
    request.lun = static_cast<std::uint8_t>(lun);
    return request;
}

using platform::readBigEndian32;

std::unique_ptr<AudioReadBuffer> readBuffer(std::uint32_t start, std::uint32_t count) {
    auto buffer = std::make_unique<AudioReadBuffer>();
    std::memset(buffer.get(), 0, sizeof *buffer);
    buffer->capacity = AKRIP32_DATA_CAPACITY;
    buffer->startSector = start;
    buffer->sectorCount = count;
    return buffer;
}

class CddaLibraryTest : public ::testing::Test {
  protected:
    test_support::TempDir dir;
};

// The units stand in the order given, the program's letter order, whatever
// their SCSI addresses: the adapter byte is the place in the list.
TEST_F(CddaLibraryTest, ListsAtMostEightUnitsInTheGivenOrderWithTheirTexts) {
    std::vector<OpticalDrive> drives;
    for (int adapter : {9, 3, 7, 1, 5, 2, 8, 4, 6, 0})
        drives.push_back(imageDrive("/discs/" + std::to_string(adapter) + ".cue", adapter));
    drives[1].address.target = 2;
    CddaLibrary library([&] { return drives; });

    CDUnitList list;
    std::memset(&list, 0xEE, sizeof list);
    list.capacity = 0;
    ASSERT_EQ(library.getCDList(&list), AKRIP32_SUCCESS);
    EXPECT_EQ(list.capacity, 0);
    ASSERT_EQ(list.count, 8);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&list);
    EXPECT_EQ(raw[1], 8) << "count at offset 1";
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(list.units[i].adapter, i) << i;
        // Entry i begins at byte 2 + 121 i.
        EXPECT_EQ(raw[2 + 121 * i], i);
    }
    EXPECT_EQ(list.units[1].target, 2);
    EXPECT_STREQ(list.units[1].vendor, "VELUNOR");
    EXPECT_STREQ(list.units[1].product, "DISC IMAGE");
    EXPECT_STREQ(list.units[1].revision, "1.0");
    EXPECT_STREQ(list.units[1].description, "VELUNOR DISC IMAGE 1.0 1:2:0");
    EXPECT_STREQ(list.units[1].vendorSpecific, "3.cue");
}

// Over a made-up sysfs whose hosts run out of order and past 255 (300 has
// the low byte 44): each unit's handle opens the drive at its place in the
// program's list, never one found by a host number. A drive pulled out since
// keeps its place and has no disc.
TEST_F(CddaLibraryTest, HandlesOpenTheDriveAtTheirPlaceWhateverTheHostNumbers) {
    test_support::FakeSysfs sysfs;
    sysfs.addDevice("sr0", "300:0:0:0", 5, "FIRST");
    sysfs.addDevice("sr1", "44:0:0:0", 5, "SECOND");
    sysfs.addDevice("sr2", "2:0:1:0", 5, "THIRD");
    const auto one = fixtures::writeDiscImage(dir / "one.cue", DiscSpec{{TrackSpec{30}}});
    const auto two =
        fixtures::writeDiscImage(dir / "two.cue", DiscSpec{{TrackSpec{30}, TrackSpec{20}}});
    const platform::OpticalDriveSources sources =
        sysfs.sources(one.sheet.string() + ":" + two.sheet.string());

    struct Case {
        std::optional<std::string> handed;
        std::vector<std::string> vendors; // unit order
        int unitOfTwo;                    // the unit that reads two.cue
    };
    const Case cases[] = {
        {std::nullopt, {"FIRST", "SECOND", "THIRD", "VELUNOR", "VELUNOR"}, 4},
        {"/dev/sr2:" + two.sheet.string() + ":/dev/sr9:/dev/sr0:" + one.sheet.string(),
         {"THIRD", "VELUNOR", "", "FIRST", "VELUNOR"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handed.value_or("fresh listing"));
        CddaLibrary library([&] {
            return platform::listCdUnits(
                sources, c.handed ? std::optional<std::string_view>(*c.handed) : std::nullopt);
        });
        CDUnitList list{};
        ASSERT_EQ(library.getCDList(&list), AKRIP32_SUCCESS);
        ASSERT_EQ(list.count, c.vendors.size());
        for (std::size_t i = 0; i < c.vendors.size(); ++i) {
            EXPECT_EQ(list.units[i].adapter, i);
            EXPECT_EQ(list.units[i].vendor, c.vendors[i]) << i;
        }

        // Every unit opens by the record the list gave; the host's low byte
        // names none beyond the list.
        std::vector<CDHandle> handles;
        for (std::size_t i = 0; i < c.vendors.size(); ++i) {
            auto request =
                requestFor(list.units[i].adapter, list.units[i].target, list.units[i].lun);
            handles.push_back(library.getCDHandle(&request));
            EXPECT_NE(handles.back(), 0) << i;
        }
        auto byHost = requestFor(44);
        EXPECT_EQ(library.getCDHandle(&byHost), 0);
        EXPECT_EQ(library.takeLastError(), AKRIP32_ERR_NO_DEVICE);

        TOCBuffer toc{};
        ASSERT_EQ(library.readTOC(handles[static_cast<std::size_t>(c.unitOfTwo)], &toc),
                  AKRIP32_SUCCESS);
        EXPECT_EQ(toc.lastTrack, 2) << "the unit did not read two.cue";
        if (c.handed) {
            EXPECT_EQ(library.readTOC(handles[2], &toc), AKRIP32_FAILURE);
            EXPECT_EQ(library.takeLastError(), AKRIP32_ERR_NO_DISC);
        }
    }
}

TEST_F(CddaLibraryTest, FillsEmptyEntriesWithZeros) {
    CddaLibrary library([] { return std::vector<OpticalDrive>{}; });
    CDUnitList list;
    std::memset(&list, 0xEE, sizeof list);
    ASSERT_EQ(library.getCDList(&list), AKRIP32_SUCCESS);
    EXPECT_EQ(list.count, 0);
    const auto* entries = reinterpret_cast<const std::uint8_t*>(list.units);
    for (std::size_t i = 0; i < sizeof list.units; ++i)
        ASSERT_EQ(entries[i], 0) << i;
}

TEST_F(CddaLibraryTest, RefusesBadRequestsWithTheirErrorCodes) {
    const auto image = fixtures::writeDiscImage(dir / "disc.cue", DiscSpec{{TrackSpec{30}}});
    const std::vector<OpticalDrive> drives = {imageDrive(image.sheet, 0),
                                              imageDrive(image.sheet, 1)};

    struct Case {
        const char* what;
        std::function<std::int32_t(CddaLibrary&, CDHandle)> call; // returns the call's status
        std::int32_t error;
        std::uint8_t aspiStatus;
    };
    auto handleStatus = [](CDHandle h) { return h == 0 ? AKRIP32_FAILURE : AKRIP32_SUCCESS; };
    const Case cases[] = {
        {"size below 12",
         [&](CddaLibrary& l, CDHandle) {
             auto r = requestFor(0);
             r.size = 11;
             return handleStatus(l.getCDHandle(&r));
         },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"version 2",
         [&](CddaLibrary& l, CDHandle) {
             auto r = requestFor(0);
             r.version = 2;
             return handleStatus(l.getCDHandle(&r));
         },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"version 0",
         [&](CddaLibrary& l, CDHandle) {
             auto r = requestFor(0);
             r.version = 0;
             return handleStatus(l.getCDHandle(&r));
         },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"no such unit",
         [&](CddaLibrary& l, CDHandle) {
             auto r = requestFor(0, 1, 0);
             return handleStatus(l.getCDHandle(&r));
         },
         AKRIP32_ERR_NO_DEVICE, AKRIP32_SS_NO_DEVICE},
        {"unit already open",
         [&](CddaLibrary& l, CDHandle) {
             auto r = requestFor(0);
             return handleStatus(l.getCDHandle(&r));
         },
         AKRIP32_ERR_BUSY, AKRIP32_SS_ERR},
        {"null request",
         [&](CddaLibrary& l, CDHandle) { return handleStatus(l.getCDHandle(nullptr)); },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"read with handle 0",
         [&](CddaLibrary& l, CDHandle) { return l.readCDAudioLBA(0, readBuffer(0, 1).get()); },
         AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB},
        {"read with handle 17",
         [&](CddaLibrary& l, CDHandle) { return l.readCDAudioLBA(17, readBuffer(0, 1).get()); },
         AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB},
        {"read with a handle not handed out",
         [&](CddaLibrary& l, CDHandle) { return l.readCDAudioLBA(5, readBuffer(0, 1).get()); },
         AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB},
        {"read of 27 sectors",
         [&](CddaLibrary& l, CDHandle h) { return l.readCDAudioLBA(h, readBuffer(0, 27).get()); },
         AKRIP32_ERR_BUFFER_TOO_SMALL, AKRIP32_SS_BUFFER_TOO_BIG},
        {"read beyond a smaller capacity",
         [&](CddaLibrary& l, CDHandle h) {
             auto b = readBuffer(0, 2);
             b->capacity = 2 * 2352 - 1;
             return l.readCDAudioLBA(h, b.get());
         },
         AKRIP32_ERR_BUFFER_TOO_SMALL, AKRIP32_SS_BUFFER_TOO_BIG},
        {"capacity above the data area",
         [&](CddaLibrary& l, CDHandle h) {
             auto b = readBuffer(0, 27);
             b->capacity = 0xFFFFFFFF;
             return l.readCDAudioLBA(h, b.get());
         },
         AKRIP32_ERR_BUFFER_TOO_SMALL, AKRIP32_SS_BUFFER_TOO_BIG},
        {"read of 0 sectors",
         [&](CddaLibrary& l, CDHandle h) { return l.readCDAudioLBA(h, readBuffer(0, 0).get()); },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"read of a huge count",
         [&](CddaLibrary& l, CDHandle h) {
             return l.readCDAudioLBA(h, readBuffer(0, 0x80000000u).get());
         },
         AKRIP32_ERR_BUFFER_TOO_SMALL, AKRIP32_SS_BUFFER_TOO_BIG},
        {"read past the end of the disc",
         [&](CddaLibrary& l, CDHandle h) { return l.readCDAudioLBA(h, readBuffer(20, 26).get()); },
         AKRIP32_ERR_READ, AKRIP32_SS_ERR},
        {"read at a negative sector",
         [&](CddaLibrary& l, CDHandle h) {
             return l.readCDAudioLBA(h, readBuffer(0xFFFFFFF0u, 1).get());
         },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"null read buffer",
         [&](CddaLibrary& l, CDHandle h) { return l.readCDAudioLBA(h, nullptr); },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"table of contents with a bad handle",
         [&](CddaLibrary& l, CDHandle) {
             TOCBuffer toc;
             return l.readTOC(9, &toc);
         },
         AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB},
        {"unknown parameter",
         [&](CddaLibrary& l, CDHandle h) { return l.modifyCDParms(h, 0x25, 0); },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"close of a handle not handed out",
         [&](CddaLibrary& l, CDHandle) { return l.closeCDHandle(2); }, AKRIP32_ERR_BAD_HANDLE,
         AKRIP32_SS_INVALID_SRB},
        {"read mode with a bad handle",
         [&](CddaLibrary& l, CDHandle) { return l.setReadMode(4, AKRIP32_READ_PLAIN); },
         AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB},
        {"read mode 3", [&](CddaLibrary& l, CDHandle h) { return l.setReadMode(h, 3); },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"forgetting no sectors",
         [&](CddaLibrary& l, CDHandle h) { return l.forgetCachedSectors(h, 0, 0); },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"forgetting at a negative sector",
         [&](CddaLibrary& l, CDHandle h) { return l.forgetCachedSectors(h, 0xFFFFFFF0u, 1); },
         AKRIP32_ERR_BAD_ARGUMENT, AKRIP32_SS_INVALID_SRB},
        {"forgetting with a bad handle",
         [&](CddaLibrary& l, CDHandle) { return l.forgetCachedSectors(0, 0, 1); },
         AKRIP32_ERR_BAD_HANDLE, AKRIP32_SS_INVALID_SRB},
    };
    for (const auto& c : cases) {
        CddaLibrary library([&] { return drives; });
        auto request = requestFor(0);
        const CDHandle handle = library.getCDHandle(&request);
        ASSERT_EQ(handle, 1) << c.what;
        EXPECT_EQ(c.call(library, handle), AKRIP32_FAILURE) << c.what;
        EXPECT_EQ(library.takeLastError(), c.error) << c.what;
        EXPECT_EQ(library.takeLastAspiStatus(), c.aspiStatus) << c.what;
        // Reading either value resets it.
        EXPECT_EQ(library.takeLastError(), AKRIP32_ERR_NONE) << c.what;
        EXPECT_EQ(library.takeLastAspiStatus(), AKRIP32_SS_COMP) << c.what;
    }
}

// An image's reads are exact whichever way it is read; plain and secure
// reads give its bytes alike, and it has no cache to forget. A unit without
// a disc knows nothing of its reads.
TEST_F(CddaLibraryTest, AnImageReadsExactlyPlainlyOrSecurely) {
    const auto image = fixtures::writeDiscImage(dir / "disc.cue", DiscSpec{{TrackSpec{60}}});
    const std::vector<OpticalDrive> drives = {imageDrive(image.sheet, 0),
                                              imageDrive(dir / "absent.cue", 1)};
    for (const ReadPathPolicy policy :
         {ReadPathPolicy::ByUnitKind, ReadPathPolicy::ForceParanoia}) {
        CddaLibrary library([&] { return drives; }, policy);
        auto request = requestFor(0);
        const CDHandle handle = library.getCDHandle(&request);
        EXPECT_EQ(library.readsExact(handle), policy == ReadPathPolicy::ByUnitKind ? 1 : 0);
        // An image is the disc: no read of it is displaced.
        EXPECT_EQ(library.streamAccurate(handle), 1);
        for (const std::int32_t mode : {AKRIP32_READ_PLAIN, AKRIP32_READ_SECURE,
                                        AKRIP32_READ_PLAIN_FRESH, AKRIP32_READ_PLAIN}) {
            ASSERT_EQ(library.setReadMode(handle, mode), AKRIP32_SUCCESS);
            for (const std::uint32_t lsn : {0u, 26u, 34u}) {
                auto buffer = readBuffer(lsn, 26);
                ASSERT_EQ(library.readCDAudioLBA(handle, buffer.get()), AKRIP32_SUCCESS);
                EXPECT_TRUE(std::equal(buffer->data, buffer->data + 26 * 2352,
                                       fixtures::readBinSectors(image, lsn, 26).begin()))
                    << mode << " " << lsn;
            }
        }
        EXPECT_EQ(library.forgetCachedSectors(handle, 0, 60), AKRIP32_SUCCESS);
        auto empty = requestFor(1);
        const CDHandle emptyHandle = library.getCDHandle(&empty);
        EXPECT_EQ(library.readsExact(emptyHandle), -1);
        EXPECT_EQ(library.streamAccurate(emptyHandle), -1);
        EXPECT_EQ(library.readsExact(9), -1);
        EXPECT_EQ(library.streamAccurate(9), -1);
    }
}

TEST_F(CddaLibraryTest, HandsOutHandlesOneUpAndReusesClosedOnes) {
    std::vector<OpticalDrive> drives;
    for (int adapter = 0; adapter < 8; ++adapter)
        drives.push_back(imageDrive(dir / ("d" + std::to_string(adapter) + ".cue"), adapter));
    CddaLibrary library([&] { return drives; });
    for (int adapter = 0; adapter < 8; ++adapter) {
        auto request = requestFor(adapter);
        EXPECT_EQ(library.getCDHandle(&request), adapter + 1);
    }
    EXPECT_EQ(library.closeCDHandle(3), AKRIP32_SUCCESS);
    auto again = requestFor(2);
    EXPECT_EQ(library.getCDHandle(&again), 3);
    // A request with a larger size than the record is accepted.
    EXPECT_EQ(library.closeCDHandle(4), AKRIP32_SUCCESS);
    auto larger = requestFor(3);
    larger.size = 200;
    EXPECT_EQ(library.getCDHandle(&larger), 4);
}

TEST_F(CddaLibraryTest, TableOfContentsInLogicalBlocksAndMinuteSecondFrame) {
    const auto image = fixtures::writeDiscImage(
        dir / "disc.cue", DiscSpec{{TrackSpec{100}, TrackSpec{25, 10}, TrackSpec{27},
                                    TrackSpec{40, 0, TrackKind::Data}}});
    CddaLibrary library([&] { return std::vector{imageDrive(image.sheet, 0)}; });
    auto request = requestFor(0);
    const CDHandle handle = library.getCDHandle(&request);
    ASSERT_NE(handle, 0);

    TOCBuffer toc;
    std::memset(&toc, 0, sizeof toc);
    ASSERT_EQ(library.modifyCDParms(handle, AKRIP32_PARM_TOC_ADDRESS_FORM, 0), AKRIP32_SUCCESS);
    ASSERT_EQ(library.readTOC(handle, &toc), AKRIP32_SUCCESS);
    EXPECT_EQ(toc.length[0], 0);
    EXPECT_EQ(toc.length[1], 2 + 8 * 5);
    EXPECT_EQ(toc.firstTrack, 1);
    EXPECT_EQ(toc.lastTrack, 4);
    // Track 2's pregap (INDEX 00) belongs before its start.
    const std::uint32_t starts[] = {0, 110, 135, 162, 202};
    const std::uint8_t numbers[] = {1, 2, 3, 4, 0xAA};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(readBigEndian32(toc.entries[i].address), starts[i]) << i;
        EXPECT_EQ(toc.entries[i].trackNumber, numbers[i]) << i;
        EXPECT_EQ(toc.entries[i].adrControl >> 4, 1) << i;
    }
    EXPECT_EQ(image.trackStart, (std::vector<std::uint32_t>{0, 110, 135, 162}));
    EXPECT_EQ(toc.entries[0].adrControl & 0x04, 0);
    EXPECT_EQ(toc.entries[3].adrControl & 0x04, 0x04) << "data track";
    for (std::size_t i = 5; i < AKRIP32_TOC_ENTRIES; ++i)
        EXPECT_EQ(readBigEndian32(toc.entries[i].address), 0u);

    ASSERT_EQ(library.modifyCDParms(handle, AKRIP32_PARM_TOC_ADDRESS_FORM, 1), AKRIP32_SUCCESS);
    ASSERT_EQ(library.readTOC(handle, &toc), AKRIP32_SUCCESS);
    // Track 1 at 00:02:00; the lead-out at 202 + 150 = 352 frames, 00:04:52.
    const std::uint8_t track1[] = {0, 0, 2, 0};
    const std::uint8_t leadOut[] = {0, 0, 4, 52};
    EXPECT_EQ(std::memcmp(toc.entries[0].address, track1, 4), 0);
    EXPECT_EQ(std::memcmp(toc.entries[4].address, leadOut, 4), 0);
}

TEST_F(CddaLibraryTest, AbsentImageIsAnEmptyDriveUntilTheDiscArrives) {
    const fs::path sheet = dir / "later.cue";
    CddaLibrary library([&] { return std::vector{imageDrive(sheet, 0)}; });
    auto request = requestFor(0);
    const CDHandle handle = library.getCDHandle(&request);
    ASSERT_NE(handle, 0);
    TOCBuffer toc;
    EXPECT_EQ(library.readTOC(handle, &toc), AKRIP32_FAILURE);
    EXPECT_EQ(library.takeLastError(), AKRIP32_ERR_NO_DISC);
    EXPECT_EQ(library.readCDAudioLBA(handle, readBuffer(0, 1).get()), AKRIP32_FAILURE);

    fixtures::writeDiscImage(sheet, DiscSpec{{TrackSpec{30}}});
    EXPECT_EQ(library.readTOC(handle, &toc), AKRIP32_SUCCESS);
}

TEST_F(CddaLibraryTest, ReadsEveryChunkByteExactThroughBothPaths) {
    const auto image = fixtures::writeDiscImage(
        dir / "disc.cue", DiscSpec{{TrackSpec{61}, TrackSpec{26, 3}, TrackSpec{40}}});
    const std::uint32_t total = image.leadOut;
    const auto expected = fixtures::readBinSectors(image, 0, total);

    for (auto policy : {ReadPathPolicy::ForceDirect, ReadPathPolicy::ForceParanoia}) {
        CddaLibrary library([&] { return std::vector{imageDrive(image.sheet, 0)}; }, policy);
        auto request = requestFor(0);
        const CDHandle handle = library.getCDHandle(&request);
        ASSERT_NE(handle, 0);
        std::vector<std::uint8_t> got;
        for (std::uint32_t start = 0; start < total; start += 26) {
            const std::uint32_t count = std::min<std::uint32_t>(26, total - start);
            auto buffer = readBuffer(start, count);
            ASSERT_EQ(library.readCDAudioLBA(handle, buffer.get()), AKRIP32_SUCCESS) << start;
            ASSERT_EQ(buffer->bytesDelivered, count * 2352);
            ASSERT_EQ(buffer->dataOffset, 0);
            EXPECT_EQ(buffer->status, 1u);
            got.insert(got.end(), buffer->data, buffer->data + buffer->bytesDelivered);
        }
        EXPECT_TRUE(got == expected) << "policy " << static_cast<int>(policy);
    }
}

TEST_F(CddaLibraryTest, ParanoiaPathFollowsOutOfOrderReads) {
    const auto image = fixtures::writeDiscImage(dir / "disc.cue", DiscSpec{{TrackSpec{200}}});
    CddaLibrary library([&] { return std::vector{imageDrive(image.sheet, 0)}; },
                        ReadPathPolicy::ForceParanoia);
    auto request = requestFor(0);
    const CDHandle handle = library.getCDHandle(&request);
    for (std::uint32_t start : {150u, 3u, 3u, 174u, 0u}) {
        auto buffer = readBuffer(start, 26);
        ASSERT_EQ(library.readCDAudioLBA(handle, buffer.get()), AKRIP32_SUCCESS) << start;
        EXPECT_TRUE(std::vector<std::uint8_t>(buffer->data, buffer->data + 26 * 2352) ==
                    fixtures::readBinSectors(image, start, 26))
            << start;
    }
}

TEST_F(CddaLibraryTest, ShortImageFailsEveryReadThatReachesPastItsData) {
    DiscSpec spec{{TrackSpec{60}, TrackSpec{60}}};
    spec.format = ImageFormat::Toc;
    spec.truncateToSectors = 100;
    const auto image = fixtures::writeDiscImage(dir / "short.toc", spec);
    CddaLibrary library([&] { return std::vector{imageDrive(image.sheet, 0)}; });
    auto request = requestFor(0);
    const CDHandle handle = library.getCDHandle(&request);

    struct Case {
        std::uint32_t start, count;
        bool succeeds;
    };
    const Case cases[] = {
        {74, 26, true}, {75, 26, false}, {99, 1, true}, {100, 1, false}, {110, 10, false}};
    for (const auto& c : cases) {
        auto buffer = readBuffer(c.start, c.count);
        EXPECT_EQ(library.readCDAudioLBA(handle, buffer.get()) == AKRIP32_SUCCESS, c.succeeds)
            << c.start << "+" << c.count;
        if (!c.succeeds) {
            EXPECT_EQ(library.takeLastError(), AKRIP32_ERR_READ);
            EXPECT_EQ(buffer->bytesDelivered, 0u);
        }
    }
}

} // namespace
} // namespace velunor::cdda
