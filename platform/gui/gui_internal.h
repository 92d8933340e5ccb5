// What the GUI layer's own source files share: the Qt side of the numbered
// windows and controls. Nothing outside platform/gui/ and the tests' GUI helpers
// (tests/support/gui_testing.cpp) includes this.
#ifndef VELUNOR_PLATFORM_GUI_INTERNAL_H
#define VELUNOR_PLATFORM_GUI_INTERNAL_H

#include "platform/gui/gui.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <set>
#include <string>
#include <string_view>

class QCloseEvent;

namespace velunor::platform::gui::detail {

QString fromLatin1(std::string_view text);
std::string toLatin1(const QString& text);

// A numbered top-level window. The close box queues an event and leaves the
// window as it is.
class GuiWindow : public QWidget {
  public:
    GuiWindow(WindowNumber number, int clientWidth, int clientHeight);
    ~GuiWindow() override;

    WindowNumber number() const { return number_; }

    // The window's controls by number; a pointer turns null when Qt deletes
    // the widget with the window.
    std::map<ControlNumber, QPointer<QWidget>>& controls() { return controls_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Moves the window so that its outer frame, as far as the window manager
    // has told us about it, is centred on its screen.
    void centreFrame();

    WindowNumber number_;
    // Whether the centring already counts the frame; before the window
    // manager reports the frame it is centred by its client area alone.
    bool centredWithFrame_ = false;
    std::map<ControlNumber, QPointer<QWidget>> controls_;
};

GuiWindow* findWindow(WindowNumber window);
QWidget* findControl(WindowNumber window, ControlNumber control);

// Puts `widget` into `window` as control `control` at `place`, replacing a
// control of that number, and shows it. Deletes `widget` when the window does
// not exist. Returns the widget, or nullptr.
QWidget* placeControl(WindowNumber window, ControlNumber control, Rect place, QWidget* widget);

void queueEvent(const Event& event);
std::size_t queuedEventCount();
void queueControlEvent(WindowNumber window, ControlNumber control, ControlEventType type);

const QImage* findImage(ImageNumber image);

// Numbered windows that openWindow refuses to make, as when the window
// system will not give one; tests use it to see what the program does then.
std::set<WindowNumber>& refusedWindows();

// Every open window, by number.
const std::map<WindowNumber, GuiWindow*>& openWindows();

} // namespace velunor::platform::gui::detail

#endif
