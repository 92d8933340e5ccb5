// A made-up /sys/class/block: each sr device links to a SCSI device folder
// named after its address, as the kernel lays it out. Devices can be added
// and removed while a test runs, as drives are plugged in and pulled out.
#ifndef VELUNOR_TESTS_SUPPORT_FAKE_SYSFS_H
#define VELUNOR_TESTS_SUPPORT_FAKE_SYSFS_H

#include "platform/cd/cd_devices.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace velunor::test_support {

class FakeSysfs {
  public:
    FakeSysfs() {
        char pattern[] = "/tmp/velunor-sysfs-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ / "class/block");
    }
    ~FakeSysfs() { std::filesystem::remove_all(root_); }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    void addDevice(const std::string& name, const std::string& address, int type,
                   const std::string& vendor = "HL-DT-ST",
                   const std::string& model = "DVDRAM GH24NSD1 ", const std::string& rev = "LG00") {
        const std::filesystem::path device = root_ / "devices/host" / address;
        std::filesystem::create_directories(device);
        write(device / "type", std::to_string(type) + "\n");
        write(device / "vendor", vendor + "\n");
        write(device / "model", model + "\n");
        write(device / "rev", rev + "\n");
        const std::filesystem::path block = root_ / "class/block" / name;
        std::filesystem::create_directories(block);
        std::filesystem::create_directory_symlink(device, block / "device");
    }

    // The device is pulled out: its block entry goes.
    void removeDevice(const std::string& name) {
        std::filesystem::remove_all(root_ / "class/block" / name);
    }

    platform::OpticalDriveSources sources(std::string images = "") const {
        platform::OpticalDriveSources sources;
        sources.sysClassBlock = root_ / "class/block";
        sources.devDirectory = "/dev";
        sources.imageList = std::move(images);
        return sources;
    }

  private:
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }
    std::filesystem::path root_;
};

} // namespace velunor::test_support

#endif
