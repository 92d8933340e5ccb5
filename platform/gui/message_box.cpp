#include "platform/gui/message_box.h"

#include "platform/gui/gui_application.h"

#include <QMessageBox>
#include <QString>

namespace velunor::platform {

void showErrorMessage(std::string_view caption, std::string_view text) {
    ensureGuiApplication();
    QMessageBox box(QMessageBox::Critical,
                    QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    box.exec();
}

} // namespace velunor::platform
