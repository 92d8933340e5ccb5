// The Settings dialog as a real window on Qt's offscreen platform. A user's
// actions are posted before the dialog opens and run inside its own event
// loop, as a person's clicks would.
#include "base/startup_choices.h"
#include "base/texts.h"
#include "drives/unit_mapping_dialog.h"
#include "platform/gui/gui_application.h"
#include "tests/support/gui_testing.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace velunor::drives {
namespace {

namespace gui = platform::gui;

// What the dialog showed when the user came to it.
struct Seen {
    // Keeps the default WindowLook when windowLook finds no window, so a missing dialog shows up
    // as failed field checks.
    test_support::gui_testing::WindowLook window;
    // Holds the control numbers in the order the window reports them; the build test expects
    // frame, label, box and then button.
    std::vector<gui::ControlNumber> controls;
    std::string driveLabel;
    std::vector<std::string> items;
    // Holds the drop-down's text at the moment the dialog first appeared, which is the item it
    // preselected.
    std::string preselected;
    // Empty when the OK button could not be looked up, so tests assert on it before they read its
    // fields.
    std::optional<test_support::gui_testing::ControlLook> okButton;
};

// Ok clicks the dialog's own button. CloseBox leaves through the window's close box, which must
// leave UnitOverrides unchanged.
enum class Exit { Ok, CloseBox };

class UnitMappingDialogTest : public ::testing::Test {
  protected:
    // The offscreen platform has to be set before ensureGuiApplication creates the application.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        platform::ensureGuiApplication();
    }

    // Each test opens the dialog window again. Closing every window and discarding queued events
    // keeps leftovers from reaching the next test.
    void TearDown() override {
        gui::closeAllWindows();
        gui::discardEvents();
    }

    // Opens the dialog for `root`; once it shows, notes what it shows, picks
    // `choice` (when given) and leaves through `exit`.
    Seen runDialog(std::string_view root, std::optional<std::string> choice, Exit exit,
                   int language = base::kEnglish, int lookMode = base::kStandardLook) {
        // The task is posted before the dialog opens and runs inside the dialog's own event loop,
        // so the window is there when it looks. It holds seen by reference, which stays in scope
        // because ShowUnitMappingDialog returns only after the task has closed the dialog.
        Seen seen;
        gui::postToGuiThread([&seen, choice, exit] {
            seen.window =
                test_support::gui_testing::windowLook(kUnitMappingWindow).value_or(seen.window);
            seen.controls = test_support::gui_testing::controlsOf(kUnitMappingWindow);
            seen.driveLabel = gui::controlText(kUnitMappingWindow, kUnitDriveLabel);
            // If the box cannot be looked up, items stays empty.
            if (const auto box =
                    test_support::gui_testing::controlLook(kUnitMappingWindow, kUnitBox))
                seen.items = box->items;
            seen.preselected = gui::controlText(kUnitMappingWindow, kUnitBox);
            seen.okButton =
                test_support::gui_testing::controlLook(kUnitMappingWindow, kUnitOkButton);
            // The choice is made before leaving, so with Exit::CloseBox a changed selection is
            // present but must not be applied.
            if (choice) {
                EXPECT_TRUE(test_support::gui_testing::chooseDropDownItem(kUnitMappingWindow,
                                                                          kUnitBox, *choice));
            }
            if (exit == Exit::Ok)
                test_support::gui_testing::clickButton(kUnitMappingWindow, kUnitOkButton);
            else
                test_support::gui_testing::pressCloseBox(kUnitMappingWindow);
        });
        // Returns only once the posted task has closed the dialog, and by then its window must be
        // gone.
        ShowUnitMappingDialog(drives_, root, language, lookMode);
        EXPECT_FALSE(gui::windowExists(kUnitMappingWindow)) << "closed before it returns";
        return seen;
    }

    // UnitMap supplies the items and the preselection, and UnitOverrides gets a "root choice"
    // entry after each OK. gtest builds a fresh fixture for every test, so both start out empty.
    DrivesState drives_;
};

// The width stays 205 in every case, while the client height follows the look mode alone: 60 in
// the standard look in both languages, 50 in the XP look.
TEST_F(UnitMappingDialogTest, WindowTwentyIsBuiltAsItsTableSays) {
    drives_.UnitMap = {"D:\\ 0", "E:\\ 1"};
    struct Case {
        int language;
        int lookMode;
        int height;
    };
    const Case cases[] = {
        {base::kEnglish, base::kStandardLook, 60},
        {base::kGerman, base::kStandardLook, 60},
        {base::kEnglish, base::kXpLook, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.language) + " " + std::to_string(c.height));
        const Seen seen = runDialog("E:\\", std::nullopt, Exit::CloseBox, c.language, c.lookMode);
        EXPECT_EQ(seen.window.title, base::text(base::TextId::SettingsTitle, c.language));
        EXPECT_EQ(seen.window.clientWidth, 205);
        EXPECT_EQ(seen.window.clientHeight, c.height);
        EXPECT_TRUE(seen.window.visible);
        EXPECT_TRUE(seen.window.toolWindow);
        EXPECT_TRUE(seen.window.fixedSize);
        EXPECT_FALSE(seen.window.minimizeButton);
        EXPECT_FALSE(seen.window.maximizeButton);
        EXPECT_EQ(seen.controls, (std::vector<gui::ControlNumber>{kUnitFrame, kUnitDriveLabel,
                                                                  kUnitBox, kUnitOkButton}));
        EXPECT_EQ(seen.driveLabel, "E:");
        ASSERT_TRUE(seen.okButton);
        EXPECT_EQ(seen.okButton->text, base::text(base::TextId::SettingsOkButton, c.language));
        EXPECT_TRUE(seen.okButton->defaultButton);
        EXPECT_EQ(seen.okButton->place, (gui::Rect{110, 18, 75, 20}));
    }
    // Every case left through the close box, so no override may have been added.
    EXPECT_TRUE(drives_.UnitOverrides.empty());
}

// The looks are recorded inside the dialog's loop and checked after it returns. For the drop-down
// only x, y and width are checked, not its height.
TEST_F(UnitMappingDialogTest, ControlsSitWhereTheTablePutsThem) {
    drives_.UnitMap = {"D:\\ 0"};
    std::vector<std::pair<gui::ControlNumber, test_support::gui_testing::ControlLook>> looks;
    gui::postToGuiThread([&looks] {
        for (const gui::ControlNumber control :
             {kUnitFrame, kUnitDriveLabel, kUnitBox, kUnitOkButton})
            looks.emplace_back(
                control, *test_support::gui_testing::controlLook(kUnitMappingWindow, control));
        test_support::gui_testing::pressCloseBox(kUnitMappingWindow);
    });
    ShowUnitMappingDialog(drives_, "D:\\", base::kEnglish, base::kStandardLook);
    ASSERT_EQ(looks.size(), 4u);
    EXPECT_EQ(looks[0].second.kind, test_support::gui_testing::ControlKind::GroupBox);
    EXPECT_EQ(looks[0].second.place, (gui::Rect{5, 3, 195, 46}));
    EXPECT_EQ(looks[0].second.text, "");
    EXPECT_EQ(looks[1].second.kind, test_support::gui_testing::ControlKind::StaticText);
    EXPECT_EQ(looks[1].second.place, (gui::Rect{15, 22, 20, 20}));
    EXPECT_EQ(looks[2].second.kind, test_support::gui_testing::ControlKind::DropDownList);
    EXPECT_EQ(looks[2].second.place.x, 40);
    EXPECT_EQ(looks[2].second.place.y, 18);
    EXPECT_EQ(looks[2].second.place.width, 50);
    // A drop-down that is not editable lets the user pick only among the listed indices.
    EXPECT_FALSE(looks[2].second.editable);
    EXPECT_EQ(looks[3].second.kind, test_support::gui_testing::ControlKind::PushButton);
}

// The dialog is opened once per language, and every control the window reports must appear in the
// accessibility tree with a non-empty name.
TEST_F(UnitMappingDialogTest, EveryControlHasANameForScreenReadersInTheInterfaceLanguage) {
    drives_.UnitMap = {"D:\\ 0", "E:\\ 1"};
    for (const int language : {base::kGerman, base::kEnglish}) {
        SCOPED_TRACE(language);
        std::map<gui::ControlNumber, test_support::gui_testing::AccessibleLook> looks;
        std::vector<gui::ControlNumber> controls;
        gui::postToGuiThread([&looks, &controls] {
            looks = test_support::gui_testing::accessibleLooks(kUnitMappingWindow);
            controls = test_support::gui_testing::controlsOf(kUnitMappingWindow);
            test_support::gui_testing::pressCloseBox(kUnitMappingWindow);
        });
        ShowUnitMappingDialog(drives_, "E:\\", language, base::kStandardLook);
        ASSERT_FALSE(controls.empty());
        for (const gui::ControlNumber control : controls) {
            ASSERT_TRUE(looks.contains(control)) << control << " is not in the tree";
            EXPECT_FALSE(looks[control].name.empty()) << control << " has no name";
        }
        EXPECT_EQ(looks[kUnitFrame].name, base::text(base::TextId::SettingsTitle, language));
        // Qt reads a drop-down list's chosen item as its name; what the
        // list is for goes into its description.
        EXPECT_EQ(looks[kUnitBox].description, base::text(base::TextId::UnitBoxName, language));
        // The drive label's text, E:, is what labels the box for screen readers.
        EXPECT_EQ(looks[kUnitBox].labelledBy, "E:") << "the drive's letter labels the box";
        EXPECT_EQ(looks[kUnitOkButton].name, base::text(base::TextId::SettingsOkButton, language));
    }
}

// Each step reopens the dialog on the same drives_, so the overrides pile up across the steps. The
// two UnitMap entries give every step the items 0 and 1.
TEST_F(UnitMappingDialogTest, OverridesFollowTheUsersChoicesInOrder) {
    drives_.UnitMap = {"D:\\ 0", "E:\\ 1"};
    struct Step {
        const char* root;
        std::optional<std::string> choice;
        Exit exit;
        const char* preselected;
        std::vector<std::string> overrides;
    };
    const Step steps[] = {
        // The drive's own index is preselected; choosing 0 for E: appends it.
        {"E:\\", "0", Exit::Ok, "1", {"E:\\ 0"}},
        // Closing with the close box after a change appends nothing.
        {"D:\\", "1", Exit::CloseBox, "0", {"E:\\ 0"}},
        {"D:\\", "1", Exit::Ok, "0", {"E:\\ 0", "D:\\ 1"}},
        // Reopening preselects the discovery index, not the last choice, so
        // OK without touching the list sets the drive back to it.
        {"D:\\", std::nullopt, Exit::Ok, "0", {"E:\\ 0", "D:\\ 1", "D:\\ 0"}},
        {"E:\\", "1", Exit::Ok, "1", {"E:\\ 0", "D:\\ 1", "D:\\ 0", "E:\\ 1"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.root) + " " + step.choice.value_or("untouched"));
        const Seen seen = runDialog(step.root, step.choice, step.exit);
        EXPECT_EQ(seen.items, (std::vector<std::string>{"0", "1"}));
        EXPECT_EQ(seen.preselected, step.preselected);
        EXPECT_EQ(drives_.UnitOverrides, step.overrides);
    }
}

// With an empty UnitMap there are no items and nothing is preselected. OK still appends the root,
// a blank and an empty choice.
TEST_F(UnitMappingDialogTest, WithoutDrivesTheListIsEmptyAndOkAppendsTheRootAndABlank) {
    const Seen seen = runDialog("D:\\", std::nullopt, Exit::Ok);
    EXPECT_TRUE(seen.items.empty());
    EXPECT_EQ(seen.preselected, "");
    EXPECT_EQ(drives_.UnitOverrides, std::vector<std::string>{"D:\\ "});
}

// Window 0 holds a button with the same number as the dialog's OK. Clicking it and pressing window
// 0's close box must neither end the dialog nor change anything. The real OK click is posted again
// from inside the task, so it runs after the choice of 2.
TEST_F(UnitMappingDialogTest, EventsOfOtherWindowsAndOtherControlsAreIgnored) {
    drives_.UnitMap = {"D:\\ 0", "E:\\ 1", "F:\\ 2"};
    ASSERT_TRUE(gui::openWindow(0, 100, 100, "main"));
    gui::createPushButton(0, kUnitOkButton, {0, 0, 10, 10}, "not the dialog's");
    gui::postToGuiThread([] {
        test_support::gui_testing::clickButton(0, kUnitOkButton);
        test_support::gui_testing::pressCloseBox(0);
        EXPECT_TRUE(
            test_support::gui_testing::chooseDropDownItem(kUnitMappingWindow, kUnitBox, "2"));
        gui::postToGuiThread(
            [] { test_support::gui_testing::clickButton(kUnitMappingWindow, kUnitOkButton); });
    });
    ShowUnitMappingDialog(drives_, "F:\\", base::kEnglish, base::kStandardLook);
    EXPECT_EQ(drives_.UnitOverrides, std::vector<std::string>{"F:\\ 2"});
}

// Refused opening makes the dialog's window fail to open, so the call must return without entering
// a loop. Opening is allowed again afterwards so the window can be opened later.
TEST_F(UnitMappingDialogTest, AWindowThatCannotOpenReturnsAtOnceWithNothingAppended) {
    drives_.UnitMap = {"D:\\ 0"};
    test_support::gui_testing::setWindowOpening(kUnitMappingWindow,
                                                test_support::gui_testing::WindowOpening::Refused);
    ShowUnitMappingDialog(drives_, "D:\\", base::kEnglish, base::kStandardLook);
    EXPECT_TRUE(drives_.UnitOverrides.empty());
    test_support::gui_testing::setWindowOpening(kUnitMappingWindow,
                                                test_support::gui_testing::WindowOpening::Allowed);
}

} // namespace
} // namespace velunor::drives
