// Several simulated drives as real machines have them: SCSI hosts that run
// against the kernel's order, a USB drive plugged in while the program runs,
// one pulled out. The program, its windows and its extractor run as on a
// real machine, with the simulated drives preloaded; a person picks the
// drive in the drive box and presses Refresh and Start.
//
// The drives are described when the process starts, so each case is its own
// CTest test with its own VELUNOR_SIMULATED_DRIVES (tests/pipeline/
// CMakeLists.txt); they name the discs a.cue and b.cue that the test writes
// into its working directory.
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/rip_fixture.h"

#include <cstdlib>
#include <fcntl.h>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::gui_testing::chooseDropDownItem;
using test_support::gui_testing::controlLook;
using Clock = std::chrono::steady_clock;

// Two discs told apart by their tracks' count and lengths.
const DiscSpec kDiscA{
    .tracks = {TrackSpec{.sectors = 100}, TrackSpec{.sectors = 60}, TrackSpec{.sectors = 80}}};
const DiscSpec kDiscB{.tracks = {TrackSpec{.sectors = 130}, TrackSpec{.sectors = 70}}};

const char* const kWav = "WAV - Wave";

class DriveUnitsTest : public RipFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("VELUNOR_SIMULATED_DRIVES"))
            GTEST_SKIP() << "run through CTest, which describes the simulated drives";
        discA_ = fixtures::writeDiscImage(fs::current_path() / "a.cue", kDiscA);
        discB_ = fixtures::writeDiscImage(fs::current_path() / "b.cue", kDiscB);
        environment_.set("VELUNOR_CD_IMAGES", std::nullopt);
        program_ = std::make_unique<app::App>();
        program_->drives().showErrorMessage = [this](std::string_view, std::string_view text) {
            messages_.emplace_back(text);
        };
        program_->startUp();
        // The drives' plug clock started with the first open, inside the
        // start-up.
        startedUp_ = Clock::now();
        window_ = std::make_unique<app::MainWindow>(*program_);
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        driver_.chooseFolder = [this](std::string_view, const fs::path&) {
            return std::optional<fs::path>(out_.path());
        };
        driver_.showMessage = [this](std::string_view, std::string_view text) {
            messages_.emplace_back(text);
        };
    }

    static std::vector<std::string> driveBoxItems() {
        const auto look = controlLook(app::kMainWindow, app::kDriveBox);
        return look ? look->items : std::vector<std::string>{};
    }

    // The drive chosen in the box and Refresh pressed, as a person does;
    // then the window built anew.
    void showDrive(const char* letter) {
        ASSERT_TRUE(chooseDropDownItem(app::kMainWindow, app::kDriveBox, letter)) << letter;
        // The choice by itself changes nothing; the loop passes over it.
        test_support::gui_testing::clearEvents();
        test_support::gui_testing::clickButton(app::kMainWindow, app::kRefreshButton);
        ASSERT_EQ(app::runEventLoopPass(*window_), app::LoopStep::Rebuild);
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }

    static bool listShowsRows(int rows) {
        return test_support::gui_testing::processEventsUntil(
            [rows] { return gui::listRowCount(app::kMainWindow, app::kTrackList) == rows; }, 10000);
    }

    // Track 1 ripped to WAV from the drive on show is track 1 of `disc`,
    // byte for byte.
    void expectRipOfTrackOne(const fixtures::DiscImage& disc) {
        for (const auto& entry : fs::directory_iterator(out_.path()))
            fs::remove(entry.path());
        ASSERT_EQ(rip({0}, kWav), app::AfterStartRip::Rebuild);
        const fs::path file = out_ / "Track01.wav";
        ASSERT_TRUE(fs::exists(file)) << "no file: the extractor found no disc in that unit";
        const std::uint32_t sectors = disc.trackStart[1] - disc.trackStart[0];
        const auto bytes = test_support::readFileBytes(file);
        ASSERT_EQ(bytes.size(), 44u + sectors * 2352) << "the track of another disc";
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) ==
                    fixtures::readBinSectors(disc, 0, sectors))
            << "the file differs from the disc";
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }

    // Until `ms` after the start-up, when the drives' changes have happened.
    void waitUntilAfterStart(int ms) const {
        std::this_thread::sleep_until(startedUp_ + std::chrono::milliseconds(ms));
    }

    fixtures::DiscImage discA_;
    fixtures::DiscImage discB_;
    Clock::time_point startedUp_;
};

// sr0=a.cue,host=7:0:0:0;sr1=b.cue,host=2:0:0:0: the hosts run against the
// kernel's order. D: is sr0, and its rip gives disc A; E: gives disc B.
TEST_F(DriveUnitsTest, EachLetterRipsItsOwnDiscWhateverTheHostNumbers) {
    EXPECT_EQ(driveBoxItems(), (std::vector<std::string>{"D:", "E:"}));
    EXPECT_EQ(window_->state.CurrentDriveRoot, "D:\\");
    ASSERT_TRUE(listShowsRows(3));
    expectRipOfTrackOne(discA_);

    showDrive("E:");
    ASSERT_TRUE(listShowsRows(2));
    expectRipOfTrackOne(discB_);
}

// sr0=a.cue;sr1=,appear=3000;sr2=b.cue: D: and E: at the start; sr1,
// plugged in 3 s later, takes F: after Refresh, and E: stays sr2's, for the
// track list and for the extractor alike. The start-up lists the drives
// before it opens any, so the box shows the drives of before the plug
// however long the start takes.
TEST_F(DriveUnitsTest, DrivePluggedInLaterTakesTheNextLetterAfterRefresh) {
    EXPECT_EQ(driveBoxItems(), (std::vector<std::string>{"D:", "E:"}));

    waitUntilAfterStart(3300);
    showDrive("D:");
    // D:, E: and F: as the box orders three drives.
    EXPECT_EQ(driveBoxItems(), (std::vector<std::string>{"E:", "D:", "F:"}));
    ASSERT_TRUE(listShowsRows(3));

    showDrive("E:");
    EXPECT_EQ(window_->state.NoDiscState, 0);
    ASSERT_TRUE(listShowsRows(2)) << "E: is not disc B's drive any more";
    expectRipOfTrackOne(discB_);

    showDrive("F:");
    EXPECT_EQ(window_->state.NoDiscState, 1) << "the new drive holds no disc";
}

// sr0=a.cue;sr1=b.cue,vanish=1500: once E: is pulled out, Refresh on it shows
// the no-disc picture, and the rebuild after that lists D: alone, which
// still rips its own disc.
TEST_F(DriveUnitsTest, DrivePulledOutShowsNoDiscAndThenLeavesTheList) {
    EXPECT_EQ(driveBoxItems(), (std::vector<std::string>{"D:", "E:"}));
    waitUntilAfterStart(1800);

    showDrive("E:");
    EXPECT_EQ(window_->state.NoDiscState, 1);
    EXPECT_EQ(driveBoxItems(), (std::vector<std::string>{"D:", "E:"}));

    showDrive("D:");
    EXPECT_EQ(driveBoxItems(), (std::vector<std::string>{"D:"}));
    EXPECT_EQ(window_->state.NoDiscState, 0);
    ASSERT_TRUE(listShowsRows(3));
    expectRipOfTrackOne(discA_);
}

// sr0=a.cue,appear=1500: no drive at the start, so the drive box is empty;
// Refresh finds nothing until the drive is plugged in, and then builds the
// window on it.
TEST_F(DriveUnitsTest, FirstDrivePluggedInShowsAfterRefreshOnAnEmptyBox) {
    EXPECT_EQ(messages_, (std::vector<std::string>{"Can not find any CD/DVD-drives."}));
    EXPECT_TRUE(driveBoxItems().empty());
    EXPECT_EQ(window_->state.NoDiscState, 1);
    // Velunor opened no drive, there being none, and the plug clock has not
    // started: Refresh now comes before the plug however long it takes.
    test_support::gui_testing::clickButton(app::kMainWindow, app::kRefreshButton);
    EXPECT_EQ(app::runEventLoopPass(*window_), app::LoopStep::Continue);

    // The plug clock starts with this open, the first of any drive's node,
    // which fails as the node is not there yet.
    const auto plugClock = Clock::now();
    EXPECT_LT(::open("/dev/sr0", O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
    std::this_thread::sleep_until(plugClock + 1800ms);
    test_support::gui_testing::clickButton(app::kMainWindow, app::kRefreshButton);
    ASSERT_EQ(app::runEventLoopPass(*window_), app::LoopStep::Rebuild);
    ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    EXPECT_EQ(driveBoxItems(), (std::vector<std::string>{"D:"}));
    EXPECT_EQ(window_->state.NoDiscState, 0);
    ASSERT_TRUE(listShowsRows(3));
    expectRipOfTrackOne(discA_);
}

} // namespace
} // namespace velunor::pipeline
