#include "platform/gui_application.h"

#include <QApplication>

namespace velunor::platform {

void ensureGuiApplication() {
    if (QApplication::instance())
        return;
    // QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "velunor";
    static char* argv[] = {name, nullptr};
    // Never deleted: destroying it during static destruction would run after
    // parts of Qt are already gone.
    [[maybe_unused]] static QApplication* application = new QApplication(argc, argv);
}

} // namespace velunor::platform
