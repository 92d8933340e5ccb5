// The process's one QApplication, which every window, dialog and message box
// of the GUI layer needs. The header stays free of Qt so that the logic can
// call it.
#ifndef VELUNOR_PLATFORM_GUI_APPLICATION_H
#define VELUNOR_PLATFORM_GUI_APPLICATION_H

namespace velunor::platform {

// Creates the QApplication on the first call and does nothing on later ones,
// also when one was made elsewhere. It lives until the process ends: Qt's
// own clean-up at exit must not run after it. Qt's own texts (the buttons of
// its dialogs) follow the desktop's language. Main thread only; without a
// display (and without QT_QPA_PLATFORM=offscreen) Qt ends the process.
void ensureGuiApplication();

} // namespace velunor::platform

#endif
