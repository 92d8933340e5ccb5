/*
 * Tests of how optical drives are found from a fake sysfs tree and a colon-separated image list.
 * SCSI addresses are parsed from their text form. Device entries are listed in numeric order of
 * their sr name, but only those whose type argument is 5; a type 0 entry is skipped. Image files
 * follow the devices, on adapters numbered past the highest real one, and the whole list is capped
 * at kMaxOpticalDrives. firstLetters and rescanLetters then keep each drive on its letter across
 * rescans, and listCdUnits orders units by a handed path list.
 */
#include "platform/cd/cd_devices.h"
#include "tests/support/fake_sysfs.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

using test_support::FakeSysfs;

// Only four colon-separated unsigned numbers are accepted; too few or too many fields, an empty
// field, a sign, a prefix or empty text all give nullopt.
TEST(CdDevicesTest, ParsesScsiAddressesAndRejectsAnythingElse) {
    struct Case {
        const char* text;
        std::optional<ScsiAddress> expected;
    };
    const Case cases[] = {
        {"0:0:0:0", ScsiAddress{0, 0, 0, 0}},
        {"3:1:12:7", ScsiAddress{3, 1, 12, 7}},
        {"0:0:0", std::nullopt},
        {"0:0:0:0:0", std::nullopt},
        {"a:0:0:0", std::nullopt},
        {"0::0:0", std::nullopt},
        {"-1:0:0:0", std::nullopt},
        {"target0:0:0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseScsiAddress(c.text), c.expected) << c.text;
}

// Text order would give sr0, sr10, sr2; the expected sr0, sr2, sr10 shows the number in the name
// is compared numerically. The product's trailing blank is trimmed, and sda is not listed.
TEST(CdDevicesTest, ListsRealDevicesInKernelOrderWithTrimmedInquiryTexts) {
    FakeSysfs sysfs;
    // Made in an order that differs from the kernel's, with sr10 after sr2.
    sysfs.addDevice("sr10", "4:0:1:0", 5);
    sysfs.addDevice("sr2", "1:0:0:0", 5, "TSSTcorp", "CDDVDW SH-224DB ", "SB01");
    sysfs.addDevice("sr0", "2:0:0:0", 5);
    sysfs.addDevice("sda", "0:0:0:0", 0);

    const auto drives = listOpticalDrives(sysfs.sources());
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].path, "/dev/sr0");
    EXPECT_EQ(drives[1].path, "/dev/sr2");
    EXPECT_EQ(drives[2].path, "/dev/sr10");
    EXPECT_EQ(drives[1].address, (ScsiAddress{1, 0, 0, 0}));
    EXPECT_EQ(drives[2].address, (ScsiAddress{4, 0, 1, 0}));
    EXPECT_EQ(drives[1].vendor, "TSSTcorp");
    EXPECT_EQ(drives[1].product, "CDDVDW SH-224DB");
    EXPECT_EQ(drives[1].revision, "SB01");
    for (const auto& drive : drives)
        EXPECT_EQ(drive.kind, OpticalKind::Device);
}

// Type 0 is skipped even though the name starts with sr.
TEST(CdDevicesTest, SkipsDevicesThatAreNoCdRom) {
    FakeSysfs sysfs;
    sysfs.addDevice("sr0", "0:0:0:0", 0); // a disk that calls itself sr
    sysfs.addDevice("sr1", "0:0:1:0", 5);
    const auto drives = listOpticalDrives(sysfs.sources());
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].path, "/dev/sr1");
}

// The real adapters are 5 and 2, so the images take 6 and 7, one past the highest. The empty entry
// between the two colons adds no drive.
TEST(CdDevicesTest, ImagesFollowRealDevicesWithAdaptersAboveThem) {
    FakeSysfs sysfs;
    sysfs.addDevice("sr0", "5:0:0:0", 5);
    sysfs.addDevice("sr1", "2:0:0:0", 5);
    const auto drives = listOpticalDrives(sysfs.sources("/discs/a.cue::/discs/b.toc"));
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[2].kind, OpticalKind::Image);
    EXPECT_EQ(drives[2].path, "/discs/a.cue");
    EXPECT_EQ(drives[3].path, "/discs/b.toc");
    EXPECT_EQ(drives[2].address, (ScsiAddress{6, 0, 0, 0}));
    EXPECT_EQ(drives[3].address, (ScsiAddress{7, 0, 0, 0}));
}

// With no sysfs folder there are no devices, so the image starts at adapter 0; the file need not
// exist to be listed.
TEST(CdDevicesTest, ImagesAloneStartAtAdapterZeroAndAbsentFilesStillCount) {
    const OpticalDriveSources sources{"/nonexistent/sysfs", "/dev", "/nowhere/missing.cue"};
    const auto drives = listOpticalDrives(sources);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].path, "/nowhere/missing.cue");
    EXPECT_EQ(drives[0].address, (ScsiAddress{0, 0, 0, 0}));
}

// discs/../a.cue is resolved against the current folder to cwd/a.cue. Absolute paths are kept, and
// the empty entry after the last colon is dropped.
TEST(CdDevicesTest, RelativeImagePathsAreMadeAbsolute) {
    const auto paths = splitImageList("discs/../a.cue:/abs/b.cue:");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], (fs::current_path() / "a.cue").string());
    EXPECT_EQ(paths[1], "/abs/b.cue");
}

// The variable is saved and put back afterwards so later tests see the environment they started
// with.
TEST(CdDevicesTest, PinningTheImageListMakesItsPathsAbsoluteForChildProcesses) {
    const char* before = std::getenv(kCdImagesVariable);
    const std::string saved = before ? before : "";
    setenv(kCdImagesVariable, "a.cue::/abs/b.cue", 1);
    pinImageListToAbsolutePaths();
    EXPECT_EQ(std::string(std::getenv(kCdImagesVariable)),
              (fs::current_path() / "a.cue").string() + ":/abs/b.cue");
    if (before)
        setenv(kCdImagesVariable, saved.c_str(), 1);
    else
        unsetenv(kCdImagesVariable);
}

// Of 30 images only indexes 0 to 22 are kept, so the last one listed is 22.cue.
TEST(CdDevicesTest, NoMoreThanTwentyThreeDrives) {
    std::string images;
    for (int i = 0; i < 30; ++i)
        images += "/d/" + std::to_string(i) + ".cue:";
    const OpticalDriveSources sources{"/nonexistent/sysfs", "/dev", images};
    const auto drives = listOpticalDrives(sources);
    ASSERT_EQ(drives.size(), kMaxOpticalDrives);
    EXPECT_EQ(drives.back().path, "/d/22.cue");
}

// A running program's letters while drives come and go: the lettered drives
// keep D:, E:, ... whatever a fresh listing would give them now.
TEST(CdDevicesTest, LettersStayWithTheirDrivesWhileDrivesComeAndGo) {
    FakeSysfs sysfs;
    sysfs.addDevice("sr0", "7:0:0:0", 5);
    sysfs.addDevice("sr2", "2:0:0:0", 5);
    const std::string image = "/discs/a.cue";
    OpticalDriveSources sources = sysfs.sources(image);
    DriveLetters letters = firstLetters(listOpticalDrives(sources));
    // The first letters follow the listing: sr0, then sr2, then the image. sr0 comes first
    // although its adapter, 7, is the highest.
    EXPECT_EQ(letters.letters, (std::vector<std::string>{"/dev/sr0", "/dev/sr2", image}));

    // sr1 plugged in: kernel order would put it at E:, but E: is sr2's.
    sysfs.addDevice("sr1", "9:0:0:0", 5, "ACME", "USB DRIVE");
    // The new drive takes the first free slot, here past the end, so it gets index 3, three
    // letters after D:.
    letters = rescanLetters(letters, listOpticalDrives(sources));
    EXPECT_EQ(letters.letters,
              (std::vector<std::string>{"/dev/sr0", "/dev/sr2", image, "/dev/sr1"}));
    sources.letters = letters.letters;
    const auto lettered = letteredOpticalDrives(sources);
    ASSERT_EQ(lettered.size(), 4u);
    EXPECT_EQ(lettered[3].letter, 3u);
    EXPECT_EQ(lettered[3].drive.vendor, "ACME");
    EXPECT_EQ(lettered[2].drive.kind, OpticalKind::Image);

    // sr2 pulled out: E: stays as a drive that cannot be opened for one
    // rescan, then is free, and the next drive plugged in takes it.
    sysfs.removeDevice("sr2");
    // On the first rescan after removal the path still holds its slot, and letters.missing
    // presumably records that.
    letters = rescanLetters(letters, listOpticalDrives(sources));
    EXPECT_EQ(letters.letters[1], "/dev/sr2");
    sources.letters = letters.letters;
    const auto withGone = letteredOpticalDrives(sources);
    ASSERT_EQ(withGone.size(), 4u);
    EXPECT_EQ(withGone[1].drive.path, "/dev/sr2");
    EXPECT_TRUE(withGone[1].drive.vendor.empty()) << "a drive pulled out has no inquiry texts";
    // On the second rescan the slot becomes an empty string. The lettered list then has three
    // drives, and the image keeps letter 2, so letters are not renumbered.
    letters = rescanLetters(letters, listOpticalDrives(sources));
    EXPECT_EQ(letters.letters, (std::vector<std::string>{"/dev/sr0", "", image, "/dev/sr1"}));
    sources.letters = letters.letters;
    const auto withHole = letteredOpticalDrives(sources);
    ASSERT_EQ(withHole.size(), 3u);
    EXPECT_EQ(withHole[1].letter, 2u);

    // sr3 fills the empty slot at index 1, not the end.
    sysfs.addDevice("sr3", "0:0:0:0", 5);
    letters = rescanLetters(letters, listOpticalDrives(sources));
    EXPECT_EQ(letters.letters,
              (std::vector<std::string>{"/dev/sr0", "/dev/sr3", image, "/dev/sr1"}));

    // A drive back before its letter was given up keeps it.
    sysfs.removeDevice("sr1");
    // sr1 is missing for one rescan only, so on return it keeps index 3 and nothing is left marked
    // missing.
    letters = rescanLetters(letters, listOpticalDrives(sources));
    sysfs.addDevice("sr1", "10:0:0:0", 5);
    letters = rescanLetters(letters, listOpticalDrives(sources));
    EXPECT_EQ(letters.letters[3], "/dev/sr1");
    EXPECT_TRUE(letters.missing.empty());
}

// The CD-DA library's units: the program's drives in the order it hands
// them over, each found by its path; a drive pulled out since keeps its
// place. Without a list, the fresh listing.
TEST(CdDevicesTest, CdUnitsFollowTheHandedListByPath) {
    FakeSysfs sysfs;
    sysfs.addDevice("sr0", "300:0:0:0", 5, "FIRST");
    sysfs.addDevice("sr1", "7:0:1:0", 5, "SECOND");
    sysfs.addDevice("sr2", "2:0:0:0", 5, "THIRD");
    const OpticalDriveSources sources = sysfs.sources("/discs/a.cue");
    struct Case {
        std::optional<std::string> list;
        std::vector<std::string> paths;
        std::vector<std::string> vendors;
    };
    // With no list, the units are the fresh listing, devices then the image, which has its own
    // vendor text. A listed path with no device, sr7, keeps its place with an empty vendor. An
    // empty list gives no units, unlike no list.
    const Case cases[] = {
        {std::nullopt,
         {"/dev/sr0", "/dev/sr1", "/dev/sr2", "/discs/a.cue"},
         {"FIRST", "SECOND", "THIRD", "VELUNOR"}},
        {"/dev/sr2:/discs/a.cue:/dev/sr0",
         {"/dev/sr2", "/discs/a.cue", "/dev/sr0"},
         {"THIRD", "VELUNOR", "FIRST"}},
        {"/dev/sr0:/dev/sr7:/dev/sr1",
         {"/dev/sr0", "/dev/sr7", "/dev/sr1"},
         {"FIRST", "", "SECOND"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.value_or("(none)"));
        const auto units =
            listCdUnits(sources, c.list ? std::optional<std::string_view>(*c.list) : std::nullopt);
        std::vector<std::string> paths;
        std::vector<std::string> vendors;
        for (const auto& unit : units) {
            paths.push_back(unit.path);
            vendors.push_back(unit.vendor);
        }
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(vendors, c.vendors);
    }
    // cdUnitList joins paths with colons, the same form listCdUnits reads.
    EXPECT_EQ(cdUnitList({"/dev/sr2", "/discs/a.cue"}), "/dev/sr2:/discs/a.cue");
}

} // namespace
} // namespace velunor::platform
