#include "platform/cd/cd_devices.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// A made-up /sys/class/block: each sr device links to a SCSI device folder
// named after its address, as the kernel lays it out.
class FakeSysfs {
  public:
    FakeSysfs() {
        char pattern[] = "/tmp/velunor-sysfs-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "class/block");
    }
    ~FakeSysfs() { fs::remove_all(root_); }

    void addDevice(const std::string& name, const std::string& address, int type,
                   const std::string& vendor = "HL-DT-ST",
                   const std::string& model = "DVDRAM GH24NSD1 ", const std::string& rev = "LG00") {
        const fs::path device = root_ / "devices/host" / address;
        fs::create_directories(device);
        write(device / "type", std::to_string(type) + "\n");
        write(device / "vendor", vendor + "\n");
        write(device / "model", model + "\n");
        write(device / "rev", rev + "\n");
        const fs::path block = root_ / "class/block" / name;
        fs::create_directories(block);
        fs::create_directory_symlink(device, block / "device");
    }

    OpticalDriveSources sources(std::string images = "") const {
        return {root_ / "class/block", "/dev", std::move(images)};
    }

  private:
    static void write(const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }
    fs::path root_;
};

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

TEST(CdDevicesTest, SkipsDevicesThatAreNoCdRom) {
    FakeSysfs sysfs;
    sysfs.addDevice("sr0", "0:0:0:0", 0); // a disk that calls itself sr
    sysfs.addDevice("sr1", "0:0:1:0", 5);
    const auto drives = listOpticalDrives(sysfs.sources());
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].path, "/dev/sr1");
}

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

TEST(CdDevicesTest, ImagesAloneStartAtAdapterZeroAndAbsentFilesStillCount) {
    const OpticalDriveSources sources{"/nonexistent/sysfs", "/dev", "/nowhere/missing.cue"};
    const auto drives = listOpticalDrives(sources);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].path, "/nowhere/missing.cue");
    EXPECT_EQ(drives[0].address, (ScsiAddress{0, 0, 0, 0}));
}

TEST(CdDevicesTest, RelativeImagePathsAreMadeAbsolute) {
    const auto paths = splitImageList("discs/../a.cue:/abs/b.cue:");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], (fs::current_path() / "a.cue").string());
    EXPECT_EQ(paths[1], "/abs/b.cue");
}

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

TEST(CdDevicesTest, NoMoreThanTwentyThreeDrives) {
    std::string images;
    for (int i = 0; i < 30; ++i)
        images += "/d/" + std::to_string(i) + ".cue:";
    const OpticalDriveSources sources{"/nonexistent/sysfs", "/dev", images};
    const auto drives = listOpticalDrives(sources);
    ASSERT_EQ(drives.size(), kMaxOpticalDrives);
    EXPECT_EQ(drives.back().path, "/d/22.cue");
}

} // namespace
} // namespace velunor::platform
