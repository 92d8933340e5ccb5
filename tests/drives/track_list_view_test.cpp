// The track list over real disc images and directories, as real widgets on
// Qt's offscreen platform, in a German desktop (LANG=de_DE.UTF-8) with the
// program's MIME type of track entries, as the build tree holds it, on
// XDG_DATA_DIRS.
#include "drives/track_list_view.h"
#include "platform/cd/drive_roots.h"
#include "platform/gui/gui_application.h"
#include "tests/support/gui_testing.h"
#include "tests/support/image_drives.h"

#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velunor::drives {
namespace {

namespace fs = std::filesystem;
namespace gui = platform::gui;

// The list is the only control under test, and every helper below reaches it through window 0 and
// control 1.
constexpr gui::WindowNumber kWindow = 0;
constexpr gui::ControlNumber kList = 1;
// The list is placed here inside the 650 by 453 window that showList opens, and the look tests
// expect this exact rectangle back from the widget.
constexpr gui::Rect kPlace{10, 10, 630, 400};

class TrackListViewTest : public ::testing::Test {
  protected:
    // Everything here is set before ensureGuiApplication creates the application, so it starts
    // offscreen and in German. LC_ALL, LC_MESSAGES and LC_TIME are cleared so that none of them
    // overrides LANG for the column titles, type text and date format checked below.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("LANG", "de_DE.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LC_TIME");
        // The build tree's share directory comes first, so its MIME type for track entries is
        // found ahead of any installed copy. The usual system directories follow, so the desktop's
        // other types still resolve.
        const std::string shared = std::string(VELUNOR_SHARE_DIR) + ":/usr/local/share:/usr/share";
        ::setenv("XDG_DATA_DIRS", shared.c_str(), 1);
        platform::ensureGuiApplication();
    }

    // Each test opens window 0 again. Closing every window and dropping queued events keeps one
    // test's widgets and events out of the next test's fetchEvent.
    void TearDown() override {
        gui::closeAllWindows();
        gui::discardEvents();
    }

    // A window with the track list for `directory`; what the list hands the
    // desktop is recorded in opened_.
    void showList(const platform::OpticalDriveSources& sources, std::string_view directory) {
        // window, control and sources must all be set before createTrackList, which builds the
        // list from them.
        list_.window = kWindow;
        list_.control = kList;
        list_.sources = sources;
        // The opener reports success for every URL and only records it, so the activation tests
        // can compare exactly what the list handed to the desktop, in order.
        list_.desktopOpener = [this](const std::string& url) {
            opened_.push_back(url);
            return true;
        };
        // The window has to exist before createTrackList can place the list in it at kPlace.
        ASSERT_TRUE(gui::openWindow(kWindow, 650, 453, "list"));
        gui::showWindow(kWindow);
        createTrackList(list_, kPlace, directory);
    }

    // Reads column 0 of each row in display order; the ordering tests compare this with the names
    // they expect.
    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (int row = 0; row < gui::listRowCount(kWindow, kList); ++row)
            names.push_back(gui::listRowText(kWindow, kList, row, 0));
        return names;
    }

    // Reads the state of each row as an int, which the tests compare with kFileRow and kOtherRow,
    // or with these plus the selection flag.
    std::vector<int> rowStates() const {
        std::vector<int> states;
        for (int row = 0; row < gui::listRowCount(kWindow, kList); ++row)
            states.push_back(gui::listRowState(kWindow, kList, row));
        return states;
    }

    // Runs the program's handling of the next event, as the main loop does.
    void handleNextEvent() {
        // Only an activation event from the list runs OpenSelectedTracks. Any other event fetched
        // here is consumed and ignored.
        const gui::Event event = gui::fetchEvent();
        if (event.kind == gui::EventKind::Control && event.control == kList &&
            event.type == kTrackListActivation)
            OpenSelectedTracks(list_, root_);
    }

    void handleAllEvents() {
        // An empty task is posted first, then twenty fetches are handled whatever they bring. Any
        // event still queued after that is dropped by discardEvents in TearDown.
        gui::postToGuiThread([] {});
        for (int i = 0; i < 20; ++i)
            handleNextEvent();
    }

    // Holds the disc images and directories each test writes; it is fresh for every test.
    test_support::TempDir dir_;
    TrackList list_;
    // The drive root the list shows, which OpenSelectedTracks also takes to resolve the selected
    // entries.
    std::string root_ = "D:\\";
    std::vector<std::string> opened_;
};

// Track i gets the value 30 + i in its spec, so the twelve entries run from 30 to 41. The returned
// image lets a test remove the disc again, as the disc-change test does.
fixtures::DiscImage writeTwelveTracks(const fs::path& sheet) {
    fixtures::DiscSpec spec;
    for (int i = 0; i < 12; ++i)
        spec.tracks.push_back({static_cast<std::uint32_t>(30 + i)});
    return fixtures::writeDiscImage(sheet, spec);
}

// Puts the scheme straight in front of the path, without percent-encoding; the activation test
// expects exactly this string for the temporary sheet path.
std::string fileUrl(const fs::path& path) {
    return "file://" + path.string();
}

// The expected names come from trackEntryName for tracks 1 to 12 in that order, and every row
// starts out unselected as a file row.
TEST_F(TrackListViewTest, TwelveTracksGiveTwelveRowsInTrackOrderWithTheirTypeAndTime) {
    const fs::path sheet = dir_ / "twelve.cue";
    writeTwelveTracks(sheet);
    showList(test_support::imageSources(dir_, {sheet}), root_);

    std::vector<std::string> names;
    for (int track = 1; track <= 12; ++track)
        names.push_back(platform::trackEntryName(track));
    EXPECT_EQ(rowNames(), names);
    EXPECT_EQ(rowStates(), std::vector<int>(12, kFileRow));

    // Columns as created: name, size, type, date modified.
    EXPECT_EQ(gui::listRowText(kWindow, kList, 0, 2), "CD-Audiotitel");
    // The date column is expected to show the sheet's own modification time in local time,
    // formatted for the German locale: day.month.two-digit year, then hours and minutes. A file
    // written at 9:05 shows its time as 09:05.
    struct stat info {};
    ASSERT_EQ(::stat(sheet.c_str(), &info), 0);
    char expected[32];
    std::strftime(expected, sizeof expected, "%d.%m.%y %H:%M", std::localtime(&info.st_mtime));
    EXPECT_EQ(gui::listRowText(kWindow, kList, 11, 3), expected)
        << "the locale's short date, a blank, the time without seconds";
    const test_support::gui_testing::ControlLook look =
        *test_support::gui_testing::controlLook(kWindow, kList);
    // The titles follow the German locale set for the suite, and each of the four columns starts
    // 100 wide.
    EXPECT_EQ(look.columnTitles, (std::vector<std::string>{"Name",
                                                           "Gr\xf6\xdf"
                                                           "e",
                                                           "Typ", "\xc4nderungsdatum"}));
    EXPECT_EQ(look.columnWidths, (std::vector<int>{100, 100, 100, 100}));
    EXPECT_EQ(look.place, kPlace);
}

// Header clicks on columns 0, 1 and 3 must leave the row order as it was, because sorting is off
// and the headers do not take clicks.
TEST_F(TrackListViewTest, TheListIsAReportThatSelectsWholeRowsAndNeverSorts) {
    const fs::path sheet = dir_ / "twelve.cue";
    writeTwelveTracks(sheet);
    showList(test_support::imageSources(dir_, {sheet}), root_);
    const test_support::gui_testing::ControlLook look =
        *test_support::gui_testing::controlLook(kWindow, kList);
    EXPECT_TRUE(look.multipleSelection);
    EXPECT_TRUE(look.wholeRowSelection);
    EXPECT_FALSE(look.headersClickable);
    EXPECT_FALSE(look.sortingEnabled);
    EXPECT_FALSE(look.columnsMovable);
    EXPECT_TRUE(look.sunkenFrame);

    const std::vector<std::string> before = rowNames();
    for (const int column : {0, 1, 3})
        test_support::gui_testing::clickListHeader(kWindow, kList, column);
    EXPECT_EQ(rowNames(), before);
}

// Rows 0, 2 and 9 report kSelectedFileRow and the other nine kFileRow. Row 12, one past the last
// row, reports 0 instead of failing.
TEST_F(TrackListViewTest, SelectedRowsReportFiveAndTheRestOne) {
    const fs::path sheet = dir_ / "twelve.cue";
    writeTwelveTracks(sheet);
    showList(test_support::imageSources(dir_, {sheet}), root_);
    test_support::gui_testing::selectListRows(kWindow, kList, {0, 2, 9});
    std::vector<int> expected(12, kFileRow);
    for (const int row : {0, 2, 9})
        expected[row] = kSelectedFileRow;
    EXPECT_EQ(rowStates(), expected);
    EXPECT_EQ(gui::listRowState(kWindow, kList, 12), 0) << "no such row";
}

// Once the size column is removed, the type text moves from column 2 to column 1. The widths set
// beforehand stay with their columns.
TEST_F(TrackListViewTest, RemovingAColumnMovesTheOnesBehindItAndSurvivesARefill) {
    const fs::path sheet = dir_ / "twelve.cue";
    writeTwelveTracks(sheet);
    showList(test_support::imageSources(dir_, {sheet}), root_);
    for (const int column : {0, 2, 3})
        gui::setListColumnWidth(kWindow, kList, column, 175);
    gui::removeListColumn(kWindow, kList, 1);
    test_support::gui_testing::ControlLook look =
        *test_support::gui_testing::controlLook(kWindow, kList);
    EXPECT_EQ(look.columnTitles, (std::vector<std::string>{"Name", "Typ", "\xc4nderungsdatum"}));
    EXPECT_EQ(look.columnWidths, (std::vector<int>{175, 175, 175}));
    EXPECT_EQ(gui::listRowText(kWindow, kList, 3, 1), "CD-Audiotitel");

    // Rewriting the sheet in place is a disc change the list picks up by itself. The wait for
    // three rows shows that the refill happened, and the widths and columns must have survived it.
    fixtures::DiscSpec three;
    three.tracks = {{40}, {41}, {42}};
    fixtures::writeDiscImage(sheet, three);
    ASSERT_TRUE(test_support::gui_testing::processEventsUntil(
        [] { return gui::listRowCount(kWindow, kList) == 3; }));
    look = *test_support::gui_testing::controlLook(kWindow, kList);
    EXPECT_EQ(look.columnWidths, (std::vector<int>{175, 175, 175}));
    EXPECT_EQ(gui::listRowText(kWindow, kList, 2, 1), "CD-Audiotitel");
}

// All twelve entries of an image drive resolve to the sheet itself, so every activation below
// expects only the sheet's URL.
TEST_F(TrackListViewTest, ActivationOpensTheSelectedTrackFilesInListOrder) {
    const fs::path sheet = dir_ / "twelve.cue";
    writeTwelveTracks(sheet);
    showList(test_support::imageSources(dir_, {sheet}), root_);
    // An image drive's track entry opens as the image, which a player plays.
    const std::string image = fileUrl(sheet);

    // None selected: the activation opens nothing.
    OpenSelectedTracks(list_, root_);
    EXPECT_TRUE(opened_.empty());

    // Enter with three selected rows: their entries all stand for the one
    // image, which opens once, not once per row.
    test_support::gui_testing::selectListRows(kWindow, kList, {0, 2, 9});
    test_support::gui_testing::pressEnterInList(kWindow, kList);
    handleAllEvents();
    EXPECT_EQ(opened_, std::vector<std::string>{image});

    // A double-click selects its row alone and opens just that one.
    opened_.clear();
    test_support::gui_testing::doubleClickListRow(kWindow, kList, 4);
    handleAllEvents();
    EXPECT_EQ(opened_, std::vector<std::string>{image});
    // The double-click replaced the earlier selection of rows 0, 2 and 9 with row 4 alone.
    EXPECT_EQ(gui::listRowState(kWindow, kList, 4), kSelectedFileRow);
    EXPECT_EQ(gui::listRowState(kWindow, kList, 0), kFileRow);
}

// A sheet path that does not exist stands for a drive with no disc. The list has no rows, and
// neither Enter nor a direct call to OpenSelectedTracks reaches the opener.
TEST_F(TrackListViewTest, ADriveWithoutDiscListsNothingAndItsActivationDoesNothing) {
    showList(test_support::imageSources(dir_, {dir_ / "absent.cue"}), root_);
    EXPECT_EQ(gui::listRowCount(kWindow, kList), 0);
    test_support::gui_testing::pressEnterInList(kWindow, kList);
    handleAllEvents();
    OpenSelectedTracks(list_, root_);
    EXPECT_TRUE(opened_.empty());
}

// The expected order is read back through listDirectory instead of being written out. The test
// therefore follows the disc's own order and checks only that directories come before files.
TEST_F(TrackListViewTest, SubdirectoriesComeFirstReportTwoOrSixAndAreNeverOpened) {
    const fs::path sheet = dir_ / "data.cue";
    test_support::writeIsoDisc(
        dir_, sheet, {{"README.TXT", "hello"}, {"MUSIC/", ""}, {"NOTES.TXT", "x"}, {"ART/", ""}});
    showList(test_support::imageSources(dir_, {sheet}), root_);
    const std::vector<platform::DirectoryEntry> entries =
        platform::listDirectory(root_, test_support::imageSources(dir_, {sheet}));
    std::vector<std::string> directories;
    std::vector<std::string> files;
    for (const platform::DirectoryEntry& entry : entries)
        (entry.kind == platform::EntryKind::Directory ? directories : files).push_back(entry.name);
    ASSERT_EQ(directories.size(), 2u);
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> expected = directories;
    expected.insert(expected.end(), files.begin(), files.end());
    EXPECT_EQ(rowNames(), expected) << "subdirectories, then files, each in the disc's order";
    // Subdirectories report kOtherRow and files report kFileRow.
    EXPECT_EQ(rowStates(), (std::vector<int>{kOtherRow, kOtherRow, kFileRow, kFileRow}));
    EXPECT_EQ(gui::listRowText(kWindow, kList, 0, 2), "") << "no type text for a subdirectory";

    test_support::gui_testing::selectListRows(kWindow, kList, {0, 1, 2, 3});
    // Selecting a row adds kSelectedRowFlag to its unselected state, here on a subdirectory row.
    EXPECT_EQ(gui::listRowState(kWindow, kList, 0), kOtherRow + kSelectedRowFlag);
    test_support::gui_testing::doubleClickListRow(kWindow, kList, 0);
    handleAllEvents();
    EXPECT_EQ(rowNames(), expected) << "a double-click does not enter a subdirectory";
    test_support::gui_testing::selectListRows(kWindow, kList, {0, 1, 2, 3});
    // Even with every row selected, including both files, the opener receives nothing.
    OpenSelectedTracks(list_, root_);
    EXPECT_TRUE(opened_.empty()) << "a data disc's files do not open from the drive root";
}

// The image returned by writeTwelveTracks is kept so the disc can be ejected by removing it.
TEST_F(TrackListViewTest, AChangeOfTheDiscRefillsTheListAndDropsTheSelection) {
    const fs::path sheet = dir_ / "disc.cue";
    const fixtures::DiscImage twelve = writeTwelveTracks(sheet);
    showList(test_support::imageSources(dir_, {sheet}), root_);
    test_support::gui_testing::selectListRows(kWindow, kList, {1, 3});

    // Ejected.
    fixtures::removeDiscImage(twelve);
    // Waiting until the list is empty makes sure the removal has been seen before the next disc is
    // written.
    ASSERT_TRUE(test_support::gui_testing::processEventsUntil(
        [] { return gui::listRowCount(kWindow, kList) == 0; }));

    // Another disc goes in.
    fixtures::DiscSpec five;
    five.tracks = {{30}, {31}, {32}, {33}, {34}};
    fixtures::writeDiscImage(sheet, five);
    ASSERT_TRUE(test_support::gui_testing::processEventsUntil(
        [] { return gui::listRowCount(kWindow, kList) == 5; }));
    test_support::gui_testing::selectListRows(kWindow, kList, {0, 4});

    // The same disc written again counts as a change too, and drops the
    // selection.
    const int before = gui::listRowState(kWindow, kList, 4);
    ASSERT_EQ(before, kSelectedFileRow);
    // The same five-track spec is written again. The wait ends when row 4 loses its selection, and
    // after that every row must be unselected.
    fixtures::writeDiscImage(sheet, five);
    EXPECT_TRUE(test_support::gui_testing::processEventsUntil(
        [] { return gui::listRowState(kWindow, kList, 4) == kFileRow; }));
    EXPECT_EQ(rowStates(), std::vector<int>(5, kFileRow));
}

// The sources name a block-device directory in the made-up sysfs, a device directory and the image
// sheet.
TEST_F(TrackListViewTest, TrackEntriesOpenAsPlayableLocations) {
    // A made-up sysfs with one CD-ROM, /dev/sr0, in front of an image.
    const fs::path sysfs = dir_ / "sys";
    const fs::path device = sysfs / "devices/host/0:0:0:0";
    fs::create_directories(device);
    // With the device's type file and the sr0 entry linked to the device directory, D: resolves to
    // sr0 in the cases below.
    std::ofstream(device / "type") << "5\n";
    fs::create_directories(sysfs / "class/block/sr0");
    fs::create_directory_symlink(device, sysfs / "class/block/sr0/device");
    const fs::path sheet = dir_ / "image.cue";
    platform::OpticalDriveSources sources{sysfs / "class/block", "/dev", sheet.string()};

    struct Case {
        const char* path;
        std::optional<std::string> location;
    };
    // D: maps to sr0 and E: to the image. Doubled backslashes and a lower-case letter or extension
    // are still accepted. The track number loses its leading zero, so Track01.cda becomes
    // Track%201.wav. The bare root, a non-track file, C: and a Unix path give no location.
    const Case cases[] = {
        {"D:\\Track01.cda", "cdda://sr0/Track%201.wav"},
        {"D:\\\\Track12.cda", "cdda://sr0/Track%2012.wav"},
        {"d:\\track03.CDA", "cdda://sr0/Track%203.wav"},
        {"E:\\\\Track02.cda", sheet.string()},
        {"D:\\", std::nullopt},
        {"D:\\README.TXT", std::nullopt},
        {"C:\\Track01.cda", std::nullopt},
        {"/tmp/Track01.cda", std::nullopt},
    };
    // Each failure is reported with the path that caused it.
    for (const Case& c : cases)
        EXPECT_EQ(playableTrackLocation(c.path, sources), c.location) << c.path;
}

} // namespace
} // namespace velunor::drives
