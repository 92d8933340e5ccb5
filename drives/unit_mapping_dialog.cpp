#include "drives/unit_mapping_dialog.h"

#include "base/startup_choices.h"
#include "base/texts.h"

#include <string>

namespace velunor::drives {
namespace {

namespace gui = platform::gui;

constexpr int kClientWidth = 205;
constexpr int kStandardHeight = 60;
constexpr int kXpHeight = 50;

constexpr gui::Rect kFramePlace{5, 3, 195, 46};
constexpr gui::Rect kDriveLabelPlace{15, 22, 20, 20};
constexpr gui::Rect kUnitBoxPlace{40, 18, 50, 60};
constexpr gui::Rect kOkButtonPlace{110, 18, 75, 20};

enum class DialogEnd { Closed, Confirmed };

DialogEnd waitForEnd() {
    for (;;) {
        const gui::Event event = gui::waitEvent();
        if (event.window != kUnitMappingWindow)
            continue;
        if (event.kind == gui::EventKind::WindowClosed)
            return DialogEnd::Closed;
        if (event.kind == gui::EventKind::Control && event.control == kUnitOkButton)
            return DialogEnd::Confirmed;
    }
}

} // namespace

void ShowUnitMappingDialog(DrivesState& drives, std::string_view currentDriveRoot, int uiLanguage,
                           int lookMode) {
    const int height = base::windowHeight(lookMode, {kStandardHeight, kXpHeight});
    if (!gui::openWindow(kUnitMappingWindow, kClientWidth, height,
                         base::text(base::TextId::SettingsTitle, uiLanguage)))
        return;
    gui::setToolWindowStyle(kUnitMappingWindow);
    gui::showWindow(kUnitMappingWindow);

    gui::createGroupBox(kUnitMappingWindow, kUnitFrame, kFramePlace, "");
    gui::createStaticText(kUnitMappingWindow, kUnitDriveLabel, kDriveLabelPlace,
                          currentDriveRoot.substr(0, 2));
    gui::createDropDownList(kUnitMappingWindow, kUnitBox, kUnitBoxPlace);

    std::string preselect;
    int position = 0;
    for (const std::string& entry : drives.UnitMap) {
        if (entry.empty())
            continue;
        const std::string last(1, entry.back());
        if (entry.find(currentDriveRoot) != std::string::npos)
            preselect = last;
        gui::addDropDownItem(kUnitMappingWindow, kUnitBox, position, last);
        ++position;
    }
    gui::selectDropDownItem(kUnitMappingWindow, kUnitBox, preselect);

    gui::createPushButton(kUnitMappingWindow, kUnitOkButton, kOkButtonPlace,
                          base::text(base::TextId::SettingsOkButton, uiLanguage),
                          gui::ButtonStyle::Default);
    // For a screen reader: the frame and the box carry no text of their own.
    gui::setAccessibleName(kUnitMappingWindow, kUnitFrame,
                           base::text(base::TextId::SettingsTitle, uiLanguage));
    gui::setAccessibleName(kUnitMappingWindow, kUnitBox,
                           base::text(base::TextId::UnitBoxName, uiLanguage));
    gui::setLabelFor(kUnitMappingWindow, kUnitDriveLabel, kUnitBox);

    if (waitForEnd() == DialogEnd::Confirmed) {
        std::string entry(currentDriveRoot);
        entry += ' ';
        entry += gui::controlText(kUnitMappingWindow, kUnitBox);
        drives.UnitOverrides.push_back(entry);
    }
    gui::closeWindow(kUnitMappingWindow);
}

} // namespace velunor::drives
