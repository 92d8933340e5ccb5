#include "platform/gui/gui_application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velunor::platform {

void ensureGuiApplication() {
    if (QApplication::instance())
        return;
    // QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "velunor";
    static char platformOption[] = "-platform";
    static char x11[] = "xcb";
    static char* argv[] = {name, nullptr, nullptr, nullptr};
    // In a Wayland session the windows go through XWayland wherever it is
    // there: the windows are centred on the screen, raised to the front and
    // made tool windows, which Wayland leaves to the compositor. A platform
    // the user names (QT_QPA_PLATFORM=wayland) is kept, and without an X
    // display Qt picks its own.
    const QByteArray display = qgetenv("DISPLAY");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !display.isEmpty()) {
        argv[1] = platformOption;
        argv[2] = x11;
        argc = 3;
    }
    // Never deleted: destroying it during static destruction would run after
    // parts of Qt are already gone.
    [[maybe_unused]] static QApplication* application = new QApplication(argc, argv);

    // The desktop's own words in its language: the buttons of message boxes
    // and of the folder requester. Without a translation Qt's English stays.
    static QTranslator* desktopWords = new QTranslator;
    if (desktopWords->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(desktopWords);
}

} // namespace velunor::platform
