/*
 * Tests how drive-letter paths map onto disc images. Audio tracks appear as fixed-size TrackNN.cda
 * entries, a data disc lists the root of its ISO 9660 file system, and other paths list as
 * ordinary directories. DriveRootsTest writes cue sheets into a temporary directory and turns them
 * into OpticalDriveSources through imageSources, one letter per sheet from D: onward. Each test
 * then queries that source set with listDirectory, readDriveFile or resolveDrivePath.
 */
#include "platform/cd/drive_roots.h"
#include "tests/support/image_drives.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::imageSources;
using Bytes = std::vector<std::uint8_t>;

// Keeps listing order, so comparisons against a fixed vector depend on the order listDirectory
// returns.
std::vector<std::string> namesOf(const std::vector<DirectoryEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

// "5249 46" -> {0x52, 0x49, 0x46}; blanks only group the digits.
Bytes bytesFromHex(std::string_view hex) {
    // Digits are collected in pairs, so a single trailing digit is never pushed.
    Bytes bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ')
            continue;
        digits += c;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

// Combines st_mtim's seconds and nanoseconds into a system_clock time for exact comparison with
// entry.modified. A failed stat is reported, but the zeroed struct still yields the epoch.
std::chrono::system_clock::time_point modifiedTime(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// D: an audio disc of three tracks, E: no disc, F: two audio tracks and a
// data track.
class DriveRootsTest : public ::testing::Test {
  protected:
    // absent.cue is never written, which leaves E: without a disc; the third track of mixed.cue is
    // a data track.
    void SetUp() override {
        test_support::writeAudioDisc(dir_ / "audio.cue");
        fixtures::DiscSpec mixed;
        mixed.tracks = {{100}, {25}, {26, 0, fixtures::TrackKind::Data}};
        fixtures::writeDiscImage(dir_ / "mixed.cue", mixed);
        sources_ =
            imageSources(dir_, {dir_ / "audio.cue", dir_ / "absent.cue", dir_ / "mixed.cue"});
    }

    // Declared before sources_, so the directory is constructed first and destroyed last.
    test_support::TempDir dir_;
    OpticalDriveSources sources_;
};

TEST_F(DriveRootsTest, AudioDiscListsOneTrackEntryPerTrack) {
    const auto entries = listDirectory("D:\\", sources_);
    EXPECT_EQ(namesOf(entries),
              (std::vector<std::string>{"Track01.cda", "Track02.cda", "Track03.cda"}));
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.kind, EntryKind::File);
        EXPECT_EQ(entry.size, kTrackEntrySize);
        // Every track entry is expected to carry the cue sheet's own modification time.
        EXPECT_EQ(entry.modified, modifiedTime(dir_ / "audio.cue"));
    }
}

TEST_F(DriveRootsTest, MixedDiscListsItsAudioTracksOnly) {
    EXPECT_EQ(namesOf(listDirectory("F:\\", sources_)),
              (std::vector<std::string>{"Track01.cda", "Track02.cda"}));
    // Track 3 of F: is data, so its entry neither lists nor opens.
    EXPECT_FALSE(readDriveFile("F:\\Track03.cda", sources_));
}

TEST_F(DriveRootsTest, RootListsTheSameWithOrWithoutSeparators) {
    const auto names = namesOf(listDirectory("D:\\", sources_));
    for (const char* root : {"D:", "D:\\\\", "d:\\", "D:/"})
        EXPECT_EQ(namesOf(listDirectory(root, sources_)), names) << root;
}

TEST_F(DriveRootsTest, DriveWithoutDiscListsAndOpensNothing) {
    // A sheet whose bin is gone is a disc that cannot be read.
    test_support::writeAudioDisc(dir_ / "broken.cue");
    fs::remove(dir_ / "broken.bin");
    const auto sources = imageSources(dir_, {dir_ / "absent.cue", dir_ / "broken.cue"});
    // In this source set D: is the sheet with its bin removed and E: is the absent one.
    for (const char* root : {"D:\\", "E:\\"}) {
        EXPECT_TRUE(listDirectory(root, sources).empty()) << root;
        EXPECT_FALSE(readDriveFile(std::string(root) + "Track01.cda", sources)) << root;
    }
}

TEST_F(DriveRootsTest, TrackEntryOpensUnderEveryFormOfItsPath) {
    const auto expected = readDriveFile("D:\\Track01.cda", sources_);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), kTrackEntrySize);
    // The track list joins root and name with a separator of its own.
    for (const char* path : {"D:\\\\Track01.cda", "d:\\track01.CDA", "D:/Track01.cda"})
        EXPECT_EQ(readDriveFile(path, sources_), expected) << path;
}

TEST_F(DriveRootsTest, OnlyTrackEntriesOfTheDiscOpen) {
    // Rejected in order: a track past the disc's end, a one-digit number, the root itself, a
    // subdirectory, a trailing separator, the drive without a disc, an unassigned letter, and C:.
    for (const char* path :
         {"D:\\Track04.cda", "D:\\Track1.cda", "D:\\", "D:\\sub\\Track01.cda", "D:\\Track01.cda\\",
          "E:\\Track01.cda", "G:\\Track01.cda", "C:\\Track01.cda"})
        EXPECT_FALSE(readDriveFile(path, sources_)) << path;
}

TEST_F(DriveRootsTest, TrackEntryBytesDescribeTheTrack) {
    test_support::writeLongAudioDisc(dir_ / "long.cue");
    const auto sources = imageSources(dir_, {dir_ / "audio.cue", dir_ / "long.cue"});
    struct Case {
        const char* path;
        const char* hex;
    };
    // Fields: "RIFF", 36, "CDDA", "fmt ", 24, version, track, serial, start
    // and length in sectors, start and length as frames, seconds, minutes, 0.
    const Case cases[] = {
        // Track 2 of 100, 25 and 26 sectors: LSN 100, 25 sectors, 0:03:25
        // absolute; serial 0x08000203, the disc's CDDB identifier.
        {"D:\\Track02.cda", "52494646 24000000 43444441 666d7420 18000000 0100 0200 "
                            "03020008 64000000 19000000 19030000 19000000"},
        // The last track of the 45-minute disc: LSN 180600, 21780 sectors,
        // 40:10:00 absolute and 4:50:30 long; serial 0x140A8A03.
        {"E:\\Track03.cda", "52494646 24000000 43444441 666d7420 18000000 0100 0300 "
                            "038a0a14 78c10200 14550000 000a2800 1e320400"},
    };
    // Fields are little-endian: for track 2, 64000000 is LSN 100 and 19000000 is 25 sectors.
    for (const Case& c : cases)
        EXPECT_EQ(readDriveFile(c.path, sources), bytesFromHex(c.hex)) << c.path;
}

TEST_F(DriveRootsTest, DataDiscListsTheRootOfItsFileSystem) {
    // A name ending in '/' makes a directory; INNER.TXT sits inside it, so the root listing must
    // leave it out.
    test_support::writeIsoDisc(dir_, dir_ / "iso.cue",
                               {{"README.TXT", "hello\n"},
                                {"NOTES", "abc"},
                                {"SUBDIR/", ""},
                                {"SUBDIR/INNER.TXT", "inner"}});
    const auto sources = imageSources(dir_, {dir_ / "iso.cue"});
    auto entries = listDirectory("D:\\", sources);
    // Sorted by name so the check does not depend on directory order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"NOTES", "README.TXT", "SUBDIR"}));
    EXPECT_EQ(entries[0].kind, EntryKind::File);
    EXPECT_EQ(entries[0].size, 3u);
    EXPECT_EQ(entries[1].kind, EntryKind::File);
    EXPECT_EQ(entries[1].size, 6u);
    EXPECT_EQ(entries[2].kind, EntryKind::Directory);
    // An ISO 9660 time has whole seconds only.
    EXPECT_EQ(entries[2].modified,
              std::chrono::floor<std::chrono::seconds>(modifiedTime(dir_ / "iso-tree" / "SUBDIR")));
    EXPECT_FALSE(readDriveFile("D:\\README.TXT", sources)) << "only track entries open";
    EXPECT_TRUE(listDirectory("D:\\SUBDIR", sources).empty()) << "only roots are listed";
}

TEST_F(DriveRootsTest, DataTrackWithoutFileSystemListsNothing) {
    fixtures::DiscSpec data;
    data.tracks = {{40, 0, fixtures::TrackKind::Data}};
    fixtures::writeDiscImage(dir_ / "data.cue", data);
    EXPECT_TRUE(listDirectory("D:\\", imageSources(dir_, {dir_ / "data.cue"})).empty());
}

// A real Track01.cda outside a drive is listed with its true size of 11 bytes and its own time,
// not as a track entry.
TEST_F(DriveRootsTest, OtherPathsAreOrdinaryDirectories) {
    fs::create_directories(dir_ / "plain" / "inner");
    std::ofstream(dir_ / "plain" / "Track01.cda") << "not a track";
    auto entries = listDirectory((dir_ / "plain").string(), sources_);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"Track01.cda", "inner"}));
    EXPECT_EQ(entries[0].kind, EntryKind::File);
    EXPECT_EQ(entries[0].size, 11u);
    EXPECT_EQ(entries[0].modified, modifiedTime(dir_ / "plain" / "Track01.cda"));
    EXPECT_EQ(entries[1].kind, EntryKind::Directory);

    EXPECT_TRUE(listDirectory((dir_ / "missing").string(), sources_).empty());
    // C:\ is the root file system's letter, never a drive of ours; G: names
    // no drive at all.
    EXPECT_FALSE(resolveDrivePath("C:\\", sources_));
    EXPECT_FALSE(resolveDrivePath("G:\\", sources_));
    // A leading '/' keeps the path from being read as a drive letter.
    EXPECT_FALSE(resolveDrivePath("/D:/Track01.cda", sources_));
}

TEST(TrackEntryName, HasTwoDigitsAtLeast) {
    EXPECT_EQ(trackEntryName(1), "Track01.cda");
    EXPECT_EQ(trackEntryName(12), "Track12.cda");
    EXPECT_EQ(trackEntryName(99), "Track99.cda");
}

} // namespace
} // namespace velunor::platform
