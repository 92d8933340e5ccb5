// Whole rips from a simulated drive that is slow, scratched, jittery, hung or
// loses its disc: the program, its main window and its extractor run as they
// would on a real drive (/dev/sr0 found through sysfs, read through libcdio's
// Linux driver and libcdio-paranoia), with the simulated drive preloaded.
//
// The drive is described when the process starts, so each case is its own
// CTest test with its own VELUNOR_SIMULATED_DRIVES (tests/pipeline/
// CMakeLists.txt); the options name the sectors of the disc below, and each
// test first checks that the disc has that layout.
#include "cdda/cdda_library.h"
#include "pipeline/output_naming.h"
#include "platform/cd/disc_id.h"
#include "platform/os/process_lookup.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/process_watch.h"
#include "tests/support/tag_readers.h"

#include <cstdlib>
#include <iostream>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using Clock = std::chrono::steady_clock;

// Track 1 at sectors 0-99, track 2 at 100-259 (chunks of 26 from 100: 100,
// 126, 152, ...), track 3 at 260-359.
// The sheet (in Latin-1) carries CD-Text with umlauts and shell characters,
// ISRCs and a catalogue number, which the drive tells as a real one does.
const DiscSpec kDisc{
    .tracks = {TrackSpec{.sectors = 100, .title = "Früh > spät | $(id)", .isrc = "DEA112600001"},
               TrackSpec{.sectors = 160, .title = "Ça & là", .isrc = "DEA112600002"},
               TrackSpec{.sectors = 100,
                         .title = "Öl; 50 % ^ !",
                         .performer = "Jürgen & Co",
                         .isrc = "DEA112600003"}},
    .title = "Grüße & Lieder",
    .performer = "Die Ärzte",
    .catalog = "4006381333931"};
constexpr std::uint32_t kTrackSectors[] = {100, 160, 100};

const char* const kWav = "WAV - Wave";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The drive's first CD unit read as the CD-DA library reads an image:
// straight, without paranoia's verification.
class DirectReads {
  public:
    DirectReads()
        : library_([] { return platform::listOpticalDrives(); },
                   cdda::ReadPathPolicy::ForceDirect) {
        CDUnitList units{};
        library_.getCDList(&units);
        EXPECT_GE(units.count, 1);
        CDHandleRequest request{};
        request.size = sizeof request;
        request.version = 1;
        request.adapter = units.units[0].adapter;
        request.target = units.units[0].target;
        request.lun = units.units[0].lun;
        handle_ = library_.getCDHandle(&request);
        EXPECT_NE(handle_, 0);
    }
    ~DirectReads() { library_.closeCDHandle(handle_); }
    DirectReads(const DirectReads&) = delete;
    DirectReads& operator=(const DirectReads&) = delete;

    // Sectors [lsn, lsn + count), at most one chunk; nullopt when the read
    // fails.
    std::optional<std::vector<std::uint8_t>> read(std::uint32_t lsn, std::uint32_t count) {
        auto buffer = std::make_unique<AudioReadBuffer>();
        buffer->startSector = lsn;
        buffer->sectorCount = count;
        buffer->capacity = AKRIP32_DATA_CAPACITY;
        if (library_.readCDAudioLBA(handle_, buffer.get()) != AKRIP32_SUCCESS)
            return std::nullopt;
        const std::uint8_t* data = buffer->data + buffer->dataOffset;
        return std::vector<std::uint8_t>(data, data + std::size_t{count} * 2352);
    }

  private:
    cdda::CddaLibrary library_;
    CDHandle handle_ = 0;
};

class DriveOutcomeTest : public RipFixture {
  protected:
    // Whether the simulated drive holds its disc when the program starts; one
    // that is to receive it (insert=) starts empty.
    virtual bool discAtStart() const { return true; }
    // A disc image as a second drive, E:, beside the simulated D:.
    virtual bool withImageDrive() const { return false; }

    void SetUp() override {
        if (!std::getenv("VELUNOR_SIMULATED_DRIVES"))
            GTEST_SKIP() << "run through CTest, which describes the simulated drive";
        // The drive's options name sectors of this disc, in the working
        // directory the library took its relative path from.
        image_ = fixtures::writeDiscImage(fs::current_path() / "disc.cue", kDisc);
        ASSERT_EQ(image_.trackStart, (std::vector<std::uint32_t>{0, 100, 260}));
        if (withImageDrive()) {
            imageDrive_ = fixtures::writeDiscImage(tmp_ / "image" / "disc.cue", kDisc);
            environment_.set("VELUNOR_CD_IMAGES", imageDrive_.sheet.string());
        } else {
            environment_.set("VELUNOR_CD_IMAGES", std::nullopt);
        }
        const auto start = Clock::now();
        program_ = std::make_unique<app::App>();
        program_->drives().showErrorMessage = [this](std::string_view, std::string_view text) {
            messages_.emplace_back(text);
        };
        program_->startUp();
        window_ = std::make_unique<app::MainWindow>(*program_);
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        startUpSeconds_ = secondsSince(start);
        startedAt_ = start;
        ASSERT_EQ(window_->state.NoDiscState, discAtStart() ? 0 : 1);
        driver_.chooseFolder = [this](std::string_view, const fs::path&) {
            return std::optional<fs::path>(out_.path());
        };
        driver_.showMessage = [this](std::string_view, std::string_view text) {
            messages_.emplace_back(text);
        };
    }

    void expectWholeTrack(int row) {
        const fs::path file = out_ / ("Track" + trackNumberText(row + 1) + ".wav");
        ASSERT_TRUE(fs::exists(file)) << file;
        const auto bytes = test_support::readFileBytes(file);
        ASSERT_EQ(bytes.size(), 44u + kTrackSectors[row] * 2352) << file;
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) ==
                    fixtures::readBinSectors(image_, image_.trackStart[row], kTrackSectors[row]))
            << file << " differs from the disc";
    }

    void expectNoExtractorLeft() {
        // A killed extractor takes a moment to leave /proc.
        EXPECT_TRUE(test_support::waitUntil(
            [&] { return platform::FindProcessByName("akrip32.exe", workDir()) == 0; }));
        EXPECT_FALSE(fs::exists(workDir() / "track.wav"));
    }

    // Refresh as a person presses it, and the window built anew: how long
    // the window took no input.
    double pressRefresh() {
        test_support::gui_testing::clickButton(app::kMainWindow, app::kRefreshButton);
        const auto pressed = Clock::now();
        EXPECT_EQ(app::runEventLoopPass(*window_), app::LoopStep::Rebuild);
        EXPECT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        return secondsSince(pressed);
    }

    // Waits, handling events as the window's loop does, until the track
    // list shows `rows` rows; false when it does not within `limitSeconds`.
    static bool listShowsRows(int rows, double limitSeconds) {
        return test_support::gui_testing::processEventsUntil(
            [rows] { return gui::listRowCount(app::kMainWindow, app::kTrackList) == rows; },
            static_cast<int>(limitSeconds * 1000));
    }

    static void sleepUntil(Clock::time_point when) { std::this_thread::sleep_until(when); }

    fixtures::DiscImage image_;
    fixtures::DiscImage imageDrive_;
    double startUpSeconds_ = 0;   // from start-up to the shown main window
    Clock::time_point startedAt_; // about when the program first opened the drive
};

class EmptyAtStartDriveOutcomeTest : public DriveOutcomeTest {
  protected:
    bool discAtStart() const override { return false; }
    bool withImageDrive() const override { return true; }
};

// spinup=8000: reading the table of contents at start-up waits for the
// spin-up, and so does the first read of the extractor, which finds the
// drive spun down again: 8 s without growth, longer than the old 5 s rule
// allowed.
TEST_F(DriveOutcomeTest, SpinningUpDriveGivesTheWholeTrack) {
    // The window waits for the spin-up, and not much longer: the start's own
    // work, stretched to a few seconds by a sanitizer build on a busy
    // machine, but not a second spin-up or the readiness limit.
    EXPECT_GE(startUpSeconds_, 7.5) << "the start did not wait for the spin-up";
    EXPECT_LT(startUpSeconds_, 12.0);
    const auto start = Clock::now();
    ASSERT_EQ(rip({0}, kWav), app::AfterStartRip::Rebuild);
    EXPECT_GE(secondsSince(start), 8.0) << "the drive did not spin up";
    expectWholeTrack(0);
}

// The tags' road through a real drive: the table of contents, CD-Text packs,
// ISRCs and catalogue number read through libcdio's Linux driver give the
// same tags as the sheet does through an image.
TEST_F(DriveOutcomeTest, CompressedFilesFromADriveCarryWhatTheDiscSays) {
    platform::DiscToc toc;
    toc.tracks = {{1, 0}, {2, 100}, {3, 260}};
    toc.leadOutLsn = 360;
    const std::string discId = platform::musicBrainzDiscId(toc);
    ASSERT_FALSE(discId.empty());
    struct Case {
        int row;
        const char* format;
        const char* file;
        test_support::TagMap tags; // as ffprobe names them
    };
    const std::string album = "Grüße & Lieder";
    const std::string performer = "Die Ärzte";
    const Case cases[] = {
        {0,
         "MP3 - Mpeg Layer3",
         "Track01.mp3",
         {{"track", "1/3"},
          {"album", album},
          {"album_artist", performer},
          {"title", "Früh > spät | $(id)"},
          {"artist", performer},
          {"TSRC", "DEA112600001"},
          {"BARCODE", "4006381333931"},
          {"MusicBrainz Disc Id", discId}}},
        {1,
         "MPC - Musepack",
         "Track02.mpc",
         {{"Track", "2/3"},
          {"Album", album},
          {"Album Artist", performer},
          {"Title", "Ça & là"},
          {"Artist", performer},
          {"ISRC", "DEA112600002"},
          {"Barcode", "4006381333931"},
          {"MUSICBRAINZ_DISCID", discId}}},
        {2,
         "AAC - Advanced Audio Coding",
         "Track03.aac",
         {{"Track", "3/3"},
          {"Album", album},
          {"Album Artist", performer},
          {"Title", "Öl; 50 % ^ !"},
          {"Artist", "Jürgen & Co"},
          {"ISRC", "DEA112600003"},
          {"Barcode", "4006381333931"},
          {"MUSICBRAINZ_DISCID", discId}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(rip({c.row}, c.format), app::AfterStartRip::Rebuild);
        ASSERT_TRUE(fs::exists(out_ / c.file)) << c.file;
        EXPECT_EQ(test_support::ffprobeTags(out_ / c.file), c.tags) << c.file;
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
}

// slow=126-151:1000: one chunk of 26 sectors, each a second slow; the file
// does not grow for 26 s or more while paranoia reads it.
TEST_F(DriveOutcomeTest, SlowChunkGivesTheWholeTrack) {
    const auto start = Clock::now();
    ASSERT_EQ(rip({1}, kWav), app::AfterStartRip::Rebuild);
    std::cout << "track 2 with one slow chunk took " << secondsSince(start) << " s\n";
    EXPECT_GE(secondsSince(start), 26.0) << "the slow chunk was not slow";
    expectWholeTrack(1);
}

// flaky=130-140:3: the patch fails its first three reads; paranoia reads
// it again.
TEST_F(DriveOutcomeTest, FlakyPatchIsReadAgainToTheExactBytes) {
    ASSERT_EQ(rip({1}, kWav), app::AfterStartRip::Rebuild);
    expectWholeTrack(1);
}

// jitter=7:5: one read in twenty comes back a few samples off. Paranoia's
// verification gives the exact tracks; reading the same drive without it
// does not, so the exact result is not luck.
TEST_F(DriveOutcomeTest, JitteryDriveGivesExactTracksWhereDirectReadsDoNot) {
    ASSERT_EQ(rip({0, 1, 2}, kWav), app::AfterStartRip::Rebuild);
    for (int row : {0, 1, 2})
        expectWholeTrack(row);

    DirectReads direct;
    int wrongChunks = 0;
    for (std::uint32_t lsn = 0; lsn < 360; lsn += 26) {
        const std::uint32_t count = std::min<std::uint32_t>(26, 360 - lsn);
        const auto read = direct.read(lsn, count);
        ASSERT_TRUE(read) << lsn;
        if (*read != fixtures::readBinSectors(image_, lsn, count))
            ++wrongChunks;
    }
    EXPECT_GT(wrongChunks, 0) << "the drive gave exact data without verification";
}

// bad=130-135: a patch that never reads. Its track gets no file; the tracks
// around it are whole and the run goes on.
TEST_F(DriveOutcomeTest, UnreadablePatchLeavesOnlyItsTrackWithoutFile) {
    const auto start = Clock::now();
    ASSERT_EQ(rip({0, 1, 2}, kWav), app::AfterStartRip::Rebuild);
    std::cout << "three tracks, the second with an unreadable patch, took " << secondsSince(start)
              << " s\n";
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.wav", "Track03.wav"}));
    expectWholeTrack(0);
    expectWholeTrack(2);
    expectNoExtractorLeft();
}

// hang=130-131: a read inside track 2 never returns. The watchdog ends the
// extractor once it has shown no life for 30 s; track 3 is read next.
TEST_F(DriveOutcomeTest, HungReadIsEndedAfterTheSilenceLimitAndTheRunGoesOn) {
    // Track 2's extractor is the first in WorkDir; it has ended once another
    // (track 3's), or none, is found there.
    const fs::path work = workDir();
    std::atomic<bool> stop{false};
    std::optional<Clock::time_point> hungEnded;
    const auto start = Clock::now();
    std::thread watcher([&] {
        pid_t hung = 0;
        while (!stop) {
            const pid_t now = platform::FindProcessByName("akrip32.exe", work);
            if (hung == 0) {
                hung = now;
            } else if (now != hung) {
                hungEnded = Clock::now();
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto ripped = rip({1, 2}, kWav);
    stop = true;
    watcher.join();
    ASSERT_EQ(ripped, app::AfterStartRip::Rebuild);
    const double took = secondsSince(start);
    ASSERT_TRUE(hungEnded) << "track 2's extractor was not seen to end";
    const double hung = std::chrono::duration<double>(*hungEnded - start).count();
    std::cout << "track 2 (hung) took " << hung << " s, with track 3 " << took << " s\n";
    EXPECT_GE(hung, 30.0) << "ended before the silence limit";
    // The limit, the sectors read before the hang and the kill, with room
    // for a sanitizer build on a busy machine.
    EXPECT_LT(hung, 40.0) << "ended long after the silence limit";
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track03.wav"}));
    expectWholeTrack(2);
    expectNoExtractorLeft();
}

// The same hang: the close box ends it at once, early in the hang and late.
TEST_F(DriveOutcomeTest, CloseBoxEndsAHungReadAtOnce) {
    for (const auto intoTheHang : {100ms, 5000ms}) {
        // The hang has begun once track.wav has kept its size for a second
        // (paranoia may read ahead into the patch before the first chunk is
        // in).
        std::optional<Clock::time_point> hangSeen;
        std::int64_t lastSize = -1;
        auto lastChange = Clock::now();
        CloseBoxPresser presser([&] {
            std::error_code ec;
            const auto size = static_cast<std::int64_t>(fs::file_size(workDir() / "track.wav", ec));
            const auto now = Clock::now();
            if (ec || size != lastSize) {
                lastSize = ec ? -1 : size;
                lastChange = now;
            } else if (!hangSeen && now - lastChange >= 1s) {
                hangSeen = now;
            }
            return hangSeen && now - *hangSeen >= intoTheHang;
        });
        ASSERT_EQ(rip({1, 2}, kWav), app::AfterStartRip::Rebuild);
        const auto returned = Clock::now();
        ASSERT_TRUE(presser.pressed()) << intoTheHang.count();
        // Without the close box the hang would last until the watchdog's
        // 30 s; a busy machine may take a few seconds to end the run.
        EXPECT_LT(std::chrono::duration<double>(returned - *hangSeen - intoTheHang).count(), 10.0)
            << "the close box took long to end the hung read";
        EXPECT_TRUE(filesIn(out_.path()).empty()) << "the run did not end with the cancel";
        expectNoExtractorLeft();
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
}

// cache=60,speed=2,jitter=5:10: track 2 is read once (about a second),
// again to compare (track.check grows meanwhile), and its disagreeing chunks
// securely (track.check starts again from nothing). The close box in each
// of these ends the run with nothing left: no file, nothing of the track in
// WorkDir, no extractor.
TEST_F(DriveOutcomeTest, CloseBoxDuringEachReadLeavesNothingBehind) {
    enum class Read { First, Second, Secure };
    for (const Read read : {Read::First, Read::Second, Read::Secure}) {
        SCOPED_TRACE(static_cast<int>(read));
        std::int64_t checkedMost = -1;
        CloseBoxPresser presser([&] {
            std::error_code ec;
            const auto wav = static_cast<std::int64_t>(fs::file_size(workDir() / "track.wav", ec));
            const bool wavThere = !ec;
            const auto checked =
                static_cast<std::int64_t>(fs::file_size(workDir() / "track.check", ec));
            const bool checking = !ec;
            switch (read) {
            case Read::First:
                return wavThere && wav > 44 + 10 * 2352 && !checking;
            case Read::Second:
                return checking && checked > 10 * 2352;
            case Read::Secure:
                // The size fell back: the secure re-reads have begun.
                if (checking && checked < checkedMost)
                    return true;
                checkedMost = checking ? std::max(checkedMost, checked) : checkedMost;
                return false;
            }
            return false;
        });
        ASSERT_EQ(rip({1, 2}, kWav), app::AfterStartRip::Rebuild);
        ASSERT_TRUE(presser.pressed());
        EXPECT_TRUE(filesIn(out_.path()).empty()) << "the run did not end with the cancel";
        expectNoExtractorLeft();
        for (const char* name : {"track.wav", "track.check", "track.sums"})
            EXPECT_FALSE(fs::exists(workDir() / name)) << name;
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
}

// Our own children: their ids with their names and states.
struct ChildSeen {
    pid_t pid;
    std::string name;
    char state;
};

std::vector<ChildSeen> childrenOfThisProcess() {
    std::vector<ChildSeen> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = test_support::processStat(std::stoi(name));
        if (test_support::statField(stat, 4) != std::to_string(getpid()))
            continue;
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        children.push_back({std::stoi(name), stat.substr(open + 1, close - open - 1),
                            test_support::processState(std::stoi(name))});
    }
    return children;
}

// stuck=130-131:8: a read inside track 2 waits 8 s in the kernel, where
// SIGKILL does not end it, as a drive's command that has to time out. The
// close box ends the run at once all the same, and the window answers; a
// later run reads track 3 while the old extractor is still held; the
// program, closed then, ends at once without its WorkDir; and when the read
// finally fails the old extractor dies, is reaped, and leaves nothing.
TEST_F(DriveOutcomeTest, StuckReadNeitherFreezesTheWindowNorHoldsUpTheEnd) {
    if (!std::getenv("VELUNOR_SIMULATED_DRIVES_STUCK_DEVICE"))
        GTEST_SKIP() << "no uninterruptible wait here (FUSE, loop devices, the right to mount)";
    pid_t stuck = 0;
    std::optional<Clock::time_point> pressedAt;
    {
        CloseBoxPresser presser([&] {
            const pid_t pid = platform::FindProcessByName("akrip32.exe", workDir());
            if (pid == 0 || test_support::processState(pid) != 'D')
                return false;
            stuck = pid;
            pressedAt = Clock::now();
            return true;
        });
        ASSERT_EQ(rip({1, 2}, kWav), app::AfterStartRip::Rebuild);
        ASSERT_TRUE(presser.pressed());
    }
    const double cancelled = secondsSince(*pressedAt);
    ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    EXPECT_TRUE(test_support::gui_testing::windowLook(app::kMainWindow)->visible);
    const double answered = cancelled + pressRefresh();
    std::cout << "the run ended " << cancelled << " s after the close box, the window answered "
              << answered << " s after it\n";
    // The extractor still held proves that the window did not wait for it;
    // the bound leaves a busy machine its seconds.
    EXPECT_LT(answered, 5.0) << "the window waited for the stuck extractor";
    EXPECT_TRUE(filesIn(out_.path()).empty()) << "the run did not end with the cancel";
    EXPECT_EQ(test_support::processState(stuck), 'D') << "the read did not hold the extractor";

    // The old extractor has track.wav's old file open and its working
    // directory in WorkDir; the new one makes its own file.
    ASSERT_EQ(rip({2}, kWav), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track03.wav"}));
    expectWholeTrack(2);
    ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    ASSERT_EQ(test_support::processState(stuck), 'D') << "the stuck read ended too soon";

    const fs::path work = workDir();
    const auto closing = Clock::now();
    test_support::gui_testing::pressCloseBox(app::kMainWindow);
    EXPECT_EQ(app::runEventLoopPass(*window_), app::LoopStep::Shutdown);
    program_->shutDown();
    const double ended = secondsSince(closing);
    std::cout << "the program ended " << ended << " s after its window was closed\n";
    EXPECT_LT(ended, 5.0) << "the end waited for the stuck extractor";
    EXPECT_FALSE(fs::exists(work)) << "WorkDir was left behind";
    EXPECT_EQ(test_support::processState(stuck), 'D');

    // The read fails 8 s after it began; the extractor, killed long before,
    // runs no more of its own code and is reaped.
    EXPECT_TRUE(test_support::waitUntil([&] { return test_support::isGone(stuck); }))
        << "state " << test_support::processState(stuck);
    EXPECT_GE(secondsSince(*pressedAt), 6.0) << "the read was not held as long as the drive said";
    for (const ChildSeen& child : childrenOfThisProcess()) {
        EXPECT_NE(child.state, 'Z') << child.name << " " << child.pid << " is a zombie";
        EXPECT_NE(child.name, "akrip32.exe") << child.pid << " runs on";
    }
    EXPECT_FALSE(fs::exists(work)) << "the late extractor made WorkDir again";
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track03.wav"}));
}

// spinup=2000,eject=14000,slow=100-259:100: the start waits 2 s for the
// spin-up and every extractor's first read 2 s more, so track 1 is in about
// 4.3 s after the drive was first opened, and track 2, a tenth of a second
// a sector, is read from then until 22 s at the earliest: the disc leaves
// during track 2 even when a sanitizer build on a busy machine takes nine
// seconds longer for track 1.
TEST_F(DriveOutcomeTest, EjectDuringTrackTwoKeepsTrackOneAndShowsNoDiscAfterwards) {
    ASSERT_EQ(rip({0, 1, 2}, kWav), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.wav"}));
    expectWholeTrack(0);
    expectNoExtractorLeft();
    ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    EXPECT_EQ(window_->state.NoDiscState, 1);
    EXPECT_TRUE(test_support::gui_testing::windowLook(app::kMainWindow)->visible);
    ASSERT_TRUE(test_support::gui_testing::controlLook(app::kMainWindow, app::kNoDiscPicture));
    EXPECT_TRUE(
        test_support::gui_testing::controlLook(app::kMainWindow, app::kNoDiscPicture)->visible);
}

// spinup=6000,insert=1000,eject=12000: the drive is empty at the start and
// receives its disc a second later; Refresh then waits for the spin-up and
// no longer, lists the disc, and the watch still notices the eject.
TEST_F(EmptyAtStartDriveOutcomeTest, RefreshWaitsForTheSpinUpAndNoLonger) {
    // Waiting for the disc that comes later would take 7 s.
    EXPECT_LT(startUpSeconds_, 5.0) << "an empty drive held up the start";
    sleepUntil(startedAt_ + 1500ms);
    const double frozen = pressRefresh();
    const double listedAt = secondsSince(startedAt_);
    std::cout << "Refresh during the spin-up took " << frozen << " s, until " << listedAt
              << " s after the start\n";
    // The disc spins up until 7 s after the first open, which came after
    // startedAt_, however late Refresh was pressed; then the listing and
    // the new window, which a sanitizer build on a busy machine stretches.
    EXPECT_GE(listedAt, 6.99) << "Refresh did not wait for the spin-up";
    EXPECT_LT(listedAt, 7.0 + 3.5) << "the window waited longer than the spin-up";
    EXPECT_EQ(window_->state.NoDiscState, 0);
    EXPECT_EQ(gui::listRowCount(app::kMainWindow, app::kTrackList), 3);
    EXPECT_TRUE(listShowsRows(0, 30)) << "the eject at 12 s was not noticed";
}

// spinup=12000,insert=1000: while the drive's disc spins up, the user lists
// the other drive: the window does not wait for D:'s spin-up, and the new
// list's watch still notices that drive's disc leave.
TEST_F(EmptyAtStartDriveOutcomeTest, ListingAnotherDriveDuringASpinUpKeepsTheWatch) {
    // D: is listed (empty), and its watch asks the drive every 2 s; from 2 s
    // on the drive says it is becoming ready, the disc having come at 1 s
    // and spinning up until 13 s.
    sleepUntil(startedAt_ + 2500ms);
    ASSERT_TRUE(
        test_support::gui_testing::chooseDropDownItem(app::kMainWindow, app::kDriveBox, "E:"));
    EXPECT_EQ(app::runEventLoopPass(*window_), app::LoopStep::Continue);
    const double frozen = pressRefresh();
    const double spinUpLeft = 13.0 - secondsSince(startedAt_) + frozen;
    std::cout << "listing E: took " << frozen << " s, with D:'s spin-up " << spinUpLeft
              << " s from its end\n";
    // Waiting for D: would take the rest of its spin-up, 6 s or more even on
    // a busy machine; listing an image takes a moment.
    EXPECT_LT(frozen, 4.0) << "listing E: waited for D:'s spin-up";
    ASSERT_EQ(window_->state.CurrentDriveRoot, "E:\\");
    ASSERT_EQ(gui::listRowCount(app::kMainWindow, app::kTrackList), 3);
    fixtures::removeDiscImage(imageDrive_);
    EXPECT_TRUE(listShowsRows(0, 15)) << "E:'s eject was not noticed";
}

// spinup=4000,insert=1000: the disc goes in a second after the start and
// Refresh is pressed at once. The list waits for the spin-up; the rip that
// follows, its extractor finding the drive spun down, and its tags carry
// what the disc says: the CD-Text, read by commands a spinning-up drive
// refuses, is no "no text".
TEST_F(EmptyAtStartDriveOutcomeTest, DiscRippedRightAfterItsInsertCarriesItsTitles) {
    sleepUntil(startedAt_ + 1200ms);
    pressRefresh();
    ASSERT_EQ(window_->state.NoDiscState, 0);
    ASSERT_EQ(gui::listRowCount(app::kMainWindow, app::kTrackList), 3);
    ASSERT_EQ(rip({0}, "MP3 - Mpeg Layer3"), app::AfterStartRip::Rebuild);
    ASSERT_TRUE(fs::exists(out_ / "Track01.mp3"));
    const test_support::TagMap tags = test_support::ffprobeTags(out_ / "Track01.mp3");
    auto tag = [&](const std::string& name) {
        const auto it = tags.find(name);
        return it == tags.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(tag("title"), "Früh > spät | $(id)");
    EXPECT_EQ(tag("album"), "Grüße & Lieder");
    EXPECT_EQ(tag("artist"), "Die Ärzte");
    EXPECT_EQ(tag("TSRC"), "DEA112600001");
    EXPECT_EQ(tag("BARCODE"), "4006381333931");
}

// Whether a track file, if there is one, holds the disc's exact bytes.
class QuietFaultDriveOutcomeTest : public DriveOutcomeTest {
  protected:
    // Rips every track to WAV: each file there is must be the track exactly;
    // a track the drive would not give truly has none. The tracks with
    // files.
    std::set<std::string> ripAllExactOrNone() {
        EXPECT_EQ(rip({0, 1, 2}, kWav), app::AfterStartRip::Rebuild);
        const std::set<std::string> files = filesIn(out_.path());
        for (int row : {0, 1, 2})
            if (files.count("Track" + trackNumberText(row + 1) + ".wav"))
                expectWholeTrack(row);
        return files;
    }

    // The drive's fault as a reader without cache defeat meets it: sectors
    // [first, first + count) read twice straight from the drive (no
    // paranoia, nothing read in between) agree, the second read coming from
    // the cache, and are not the disc's bytes.
    void expectCacheRepeatsConcealedErrors(std::uint32_t first, std::uint32_t count) {
        DirectReads direct;
        const auto one = direct.read(first, count);
        const auto two = direct.read(first, count);
        ASSERT_TRUE(one && two);
        EXPECT_TRUE(*one == *two) << "the second read did not come from the cache";
        EXPECT_FALSE(*one == fixtures::readBinSectors(image_, first, count))
            << "the drive concealed no error";
    }
};

// cache=1000,corrupt=130-140:9: the drive conceals errors in track 2 and
// keeps more sectors than the disc has: a second read of anything comes
// from its cache, wrong samples included, so two reads that agree prove
// nothing. No track can be read truly; none may get a wrong file.
TEST_F(QuietFaultDriveOutcomeTest, DriveCacheLargerThanTheDiscGivesNoUnprovenFile) {
    expectCacheRepeatsConcealedErrors(126, 26);
    const std::set<std::string> files = ripAllExactOrNone();
    EXPECT_EQ(files.count("Track02.wav"), 0u);
    expectNoExtractorLeft();
}

// cache=60,corrupt=130-140:9: a cache smaller than the disc is read around,
// so each re-read goes to the disc and the concealed errors differ between
// reads: every file there is holds the exact bytes, and the tracks without
// errors have theirs.
TEST_F(QuietFaultDriveOutcomeTest, CachingDriveWithConcealedErrorsGivesExactTracksOrNone) {
    expectCacheRepeatsConcealedErrors(126, 26);
    const std::set<std::string> files = ripAllExactOrNone();
    EXPECT_EQ(files.count("Track01.wav"), 1u);
    EXPECT_EQ(files.count("Track03.wav"), 1u);
}

// cache=60,corrupt=345-359:4: concealed errors at the end of the disc, where
// paranoia has nothing to overlap with and the last sectors are read again
// directly: those re-reads go around the cache, so track 3 is exact or
// absent, never the first read's wrong samples twice.
TEST_F(QuietFaultDriveOutcomeTest, LastSectorsCheckIsNotFooledByTheCache) {
    expectCacheRepeatsConcealedErrors(345, 15);
    const std::set<std::string> files = ripAllExactOrNone();
    EXPECT_EQ(files.count("Track01.wav"), 1u);
    EXPECT_EQ(files.count("Track02.wav"), 1u);
}

} // namespace
} // namespace velunor::pipeline
