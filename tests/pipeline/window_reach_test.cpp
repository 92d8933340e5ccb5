// Every control a person clicks or hovers can be reached with the mouse: in
// the main window, the progress window and the unit mapping dialog, in both
// looks, the widget that the window finds under the centre of a control is
// that control. A frame made after a control and lying over it once hid the
// drive box from the mouse: only the Tab key reached it.
#include "base/startup_choices.h"
#include "drives/unit_mapping_dialog.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/rip_fixture.h"

#include <map>

namespace velunor::pipeline {
namespace {

namespace gt = test_support::gui_testing;

struct Reachable {
    gui::WindowNumber window;
    gui::ControlNumber control;
    const char* what;
};

constexpr Reachable kReachable[] = {
    {app::kMainWindow, app::kDriveBox, "drive box"},
    {app::kMainWindow, app::kTrackList, "track list"},
    {app::kMainWindow, app::kFormatBox, "format box"},
    {app::kMainWindow, app::kBitRateBox, "bit-rate box"},
    {app::kMainWindow, app::kRefreshButton, "Refresh"},
    {app::kMainWindow, app::kSettingsButton, "Settings"},
    {app::kMainWindow, app::kStartButton, "Start"},
    {kProgressWindow, kProgressBar, "progress bar"},
    {drives::kUnitMappingWindow, drives::kUnitBox, "unit box"},
    {drives::kUnitMappingWindow, drives::kUnitOkButton, "OK"},
};

// What the mouse finds at the centre of each reachable control of `window`,
// by control, while the window is open: a missing entry means the control
// is not there.
std::map<gui::ControlNumber, std::optional<gui::ControlNumber>> reachOf(gui::WindowNumber window) {
    std::map<gui::ControlNumber, std::optional<gui::ControlNumber>> found;
    for (const Reachable& r : kReachable) {
        if (r.window != window)
            continue;
        const auto look = gt::controlLook(window, r.control);
        if (!look)
            continue;
        found[r.control] = gt::controlAt(window, look->place.x + look->place.width / 2,
                                         look->place.y + look->place.height / 2);
    }
    return found;
}

class WindowReachTest : public RipFixture, public ::testing::WithParamInterface<int> {};

TEST_P(WindowReachTest, TheMouseFindsEveryControlAtItsCentre) {
    const int lookMode = GetParam();
    const auto image =
        fixtures::writeDiscImage(discs_ / "disc.cue", fixtures::DiscSpec{{{75}, {75}}});
    startWith({image.sheet}, lookMode);
    std::map<gui::WindowNumber, std::map<gui::ControlNumber, std::optional<gui::ControlNumber>>>
        reach;
    reach[app::kMainWindow] = reachOf(app::kMainWindow);

    // The click is queued before the task, which acts once the dialog waits.
    gt::clickButton(app::kMainWindow, app::kSettingsButton);
    gui::postToGuiThread([&reach] {
        reach[drives::kUnitMappingWindow] = reachOf(drives::kUnitMappingWindow);
        gt::pressCloseBox(drives::kUnitMappingWindow);
    });
    EXPECT_EQ(app::runEventLoopPass(*window_), app::LoopStep::Continue);

    // The progress window shows while the job runs; a task that finds it not
    // yet open looks again at the next turn of the job's loop.
    std::function<void()> lookAtProgress = [&reach, &lookAtProgress] {
        if (gui::windowExists(kProgressWindow))
            reach[kProgressWindow] = reachOf(kProgressWindow);
        else
            gui::postToGuiThread(lookAtProgress);
    };
    gui::postToGuiThread(lookAtProgress);
    EXPECT_EQ(rip({0}, "WAV - Wave"), app::AfterStartRip::Rebuild);

    for (const Reachable& r : kReachable) {
        SCOPED_TRACE(std::string(r.what) + " of window " + std::to_string(r.window));
        ASSERT_TRUE(reach[r.window].contains(r.control)) << "never shown";
        EXPECT_EQ(reach[r.window][r.control], r.control);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLooks, WindowReachTest,
                         ::testing::Values(base::kStandardLook, base::kXpLook));

} // namespace
} // namespace velunor::pipeline
