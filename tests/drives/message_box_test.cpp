// The real message box under the offscreen platform: what DiscoverDrives
// shows when there is no CD drive, read off the live dialog.
#include "base/texts.h"
#include "drives/drive_discovery.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/message_box.h"
#include "tests/support/image_drives.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace velunor::platform {
namespace {

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int buttonCount = 0;
    bool hasParent = true;
    bool applicationModal = false;
};

// Waits for the modal box of the call that follows, notes what it shows and
// presses its OK button. Polls, because the box opens only inside that call.
class ModalBoxCloser {
  public:
    ModalBoxCloser() {
        ensureGuiApplication();
        poll();
    }

    const std::optional<SeenBox>& seen() const { return seen_; }

  private:
    void poll() {
        QTimer::singleShot(10, &context_, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (++polls_ < kMaxPolls)
                    poll();
                return;
            }
            SeenBox seen;
            seen.caption = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            seen.buttonCount = static_cast<int>(box->buttons().size());
            seen.hasParent = box->parentWidget() != nullptr;
            seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
            seen_ = seen;
            box->button(QMessageBox::Ok)->click();
        });
    }

    // About ten seconds; a box that has not opened by then never will.
    static constexpr int kMaxPolls = 1000;
    int polls_ = 0;
    // Pending polls die with the closer.
    QObject context_;
    std::optional<SeenBox> seen_;
};

class MessageBoxTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

TEST_F(MessageBoxTest, NoDriveMessageIsACriticalBoxWithOneOkButtonAndNoOwner) {
    struct Case {
        int language;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {base::kEnglish, base::text(base::TextId::ErrorCaption, base::kEnglish),
         base::text(base::TextId::NoDriveMessage, base::kEnglish)},
        {base::kGerman, base::text(base::TextId::ErrorCaption, base::kGerman),
         base::text(base::TextId::NoDriveMessage, base::kGerman)},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        drives::DrivesState state;
        state.cdAudio = drives::CdAudioService(test_support::imageSources(dir, {}));
        ModalBoxCloser closer;
        drives::DiscoverDrives(state, c.language);

        ASSERT_TRUE(closer.seen()) << "no modal box appeared";
        const SeenBox& seen = *closer.seen();
        EXPECT_EQ(seen.caption.toStdString(), c.caption);
        EXPECT_EQ(seen.text.toStdString(), c.text);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(seen.buttonCount, 1);
        EXPECT_FALSE(seen.hasParent);
        EXPECT_TRUE(seen.applicationModal);
        EXPECT_EQ(state.DriveList, "") << "start-up goes on once the box is closed";
    }
}

TEST_F(MessageBoxTest, TextsAreReadAsLatin1) {
    ModalBoxCloser closer;
    showErrorMessage("Gr\xfc\xdf"
                     "e",
                     "ausgew\xe4hlten");
    ASSERT_TRUE(closer.seen());
    EXPECT_EQ(closer.seen()->caption, QString::fromUtf8("Grüße"));
    EXPECT_EQ(closer.seen()->text, QString::fromUtf8("ausgewählten"));
}

} // namespace
} // namespace velunor::platform
