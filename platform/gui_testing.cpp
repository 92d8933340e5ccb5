#include "platform/gui_testing.h"

#include "platform/gui_application.h"
#include "platform/gui_internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QWindow>

namespace velunor::platform::gui::testing {
namespace {

using detail::findControl;
using detail::findWindow;
using detail::toLatin1;

Rect rectOf(const QRect& rect) {
    return Rect{rect.x(), rect.y(), rect.width(), rect.height()};
}

QTreeView* findList(WindowNumber window, ControlNumber control) {
    return qobject_cast<QTreeView*>(findControl(window, control));
}

bool savePixmap(const QPixmap& pixmap, const std::filesystem::path& file) {
    return !pixmap.isNull() &&
           pixmap.save(QFile::decodeName(QByteArray::fromStdString(file.string())), "PNG");
}

} // namespace

void clickButton(WindowNumber window, ControlNumber control) {
    if (auto* button = qobject_cast<QAbstractButton*>(findControl(window, control)))
        button->click();
}

void chooseDropDownItem(WindowNumber window, ControlNumber control, std::string_view text) {
    auto* box = qobject_cast<QComboBox*>(findControl(window, control));
    if (!box)
        return;
    const int index = box->findText(detail::fromLatin1(text), Qt::MatchExactly);
    if (index < 0)
        return;
    box->setCurrentIndex(index);
    // What the box itself sends when a user picks an item from its list.
    emit box->activated(index);
}

void selectListRows(WindowNumber window, ControlNumber control, const std::vector<int>& rows) {
    QTreeView* list = findList(window, control);
    if (!list)
        return;
    QItemSelectionModel* selection = list->selectionModel();
    selection->clearSelection();
    for (const int row : rows) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.isValid())
            selection->setCurrentIndex(index,
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void doubleClickListRow(WindowNumber window, ControlNumber control, int row) {
    QTreeView* list = findList(window, control);
    if (!list)
        return;
    const QModelIndex index = list->model()->index(row, 0);
    if (!index.isValid())
        return;
    const QPoint centre = list->visualRect(index).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

void pressEnterInList(WindowNumber window, ControlNumber control) {
    QTreeView* list = findList(window, control);
    if (!list)
        return;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
}

void clickListHeader(WindowNumber window, ControlNumber control, int column) {
    QTreeView* list = findList(window, control);
    if (!list)
        return;
    QHeaderView* header = list->header();
    const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

void pressCloseBox(WindowNumber window) {
    if (detail::GuiWindow* target = findWindow(window))
        target->close();
}

namespace {

QFileDialog* openFolderRequester() {
    return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
}

} // namespace

std::optional<FolderRequesterLook> folderRequesterLook() {
    QFileDialog* dialog = openFolderRequester();
    if (!dialog)
        return std::nullopt;
    FolderRequesterLook look;
    if (const auto* prompt = dialog->findChild<QLabel*>(QStringLiteral("velunorFolderPrompt")))
        look.prompt = toLatin1(prompt->text());
    look.folder = QFile::encodeName(dialog->directory().absolutePath()).toStdString();
    look.modal = dialog->windowModality() == Qt::ApplicationModal;
    return look;
}

void chooseInFolderRequester(const std::filesystem::path& folder) {
    if (QFileDialog* dialog = openFolderRequester()) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(folder.string()));
        dialog->setDirectory(path);
        dialog->selectFile(path);
        // QFileDialog::accept checks the choice as the OK button does.
        static_cast<QDialog*>(dialog)->accept();
    }
}

void cancelFolderRequester() {
    if (QFileDialog* dialog = openFolderRequester())
        dialog->reject();
}

std::optional<WindowLook> windowLook(WindowNumber window) {
    const detail::GuiWindow* target = findWindow(window);
    if (!target)
        return std::nullopt;
    WindowLook look;
    look.title = toLatin1(target->windowTitle());
    look.clientWidth = target->width();
    look.clientHeight = target->height();
    look.client = rectOf(QRect(target->mapToGlobal(QPoint(0, 0)), target->size()));
    look.frame = rectOf(target->frameGeometry());
    if (const QScreen* screen = target->screen())
        look.screen = rectOf(screen->geometry());
    look.visible = target->isVisible();
    look.enabled = target->isEnabled();
    const Qt::WindowFlags flags = target->windowFlags();
    look.toolWindow = (flags & Qt::WindowType_Mask) == Qt::Tool;
    look.fixedSize = target->minimumSize() == target->maximumSize();
    look.closeButton = flags.testFlag(Qt::WindowCloseButtonHint);
    look.minimizeButton = flags.testFlag(Qt::WindowMinimizeButtonHint);
    look.maximizeButton = flags.testFlag(Qt::WindowMaximizeButtonHint);
    look.alwaysShowsToolTips = target->testAttribute(Qt::WA_AlwaysShowToolTips);
    return look;
}

std::optional<ControlLook> controlLook(WindowNumber window, ControlNumber control) {
    QWidget* widget = findControl(window, control);
    if (!widget)
        return std::nullopt;
    ControlLook look;
    look.place = rectOf(widget->geometry());
    look.visible = !widget->isHidden();
    look.enabled = widget->isEnabled();
    look.text = controlText(window, control);
    look.toolTip = toLatin1(widget->toolTip());
    look.fontFamily = toLatin1(widget->font().family());
    look.fontFamilyInUse = toLatin1(QFontInfo(widget->font()).family());
    look.fontPixelSize = QFontInfo(widget->font()).pixelSize();
    const QVariant image = widget->property("velunorImage");
    if (image.isValid()) {
        look.image = image.toInt();
        if (const std::optional<ImageSize> size = imageSize(*look.image))
            look.shownImageSize = *size;
    }

    if (auto* list = qobject_cast<QTreeView*>(widget)) {
        look.kind = ControlKind::FileList;
        const QAbstractItemModel* model = list->model();
        for (int column = 0; column < model->columnCount(); ++column) {
            look.columnTitles.push_back(
                toLatin1(model->headerData(column, Qt::Horizontal).toString()));
            look.columnWidths.push_back(list->columnWidth(column));
        }
        look.headersClickable = list->header()->sectionsClickable();
        look.sortingEnabled = list->isSortingEnabled();
        look.multipleSelection = list->selectionMode() == QAbstractItemView::ExtendedSelection;
        look.wholeRowSelection = list->selectionBehavior() == QAbstractItemView::SelectRows;
        look.columnsMovable = list->header()->sectionsMovable();
        look.sunkenFrame = list->frameShadow() == QFrame::Sunken;
    } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
        look.kind = ControlKind::DropDownList;
        for (int i = 0; i < box->count(); ++i)
            look.items.push_back(toLatin1(box->itemText(i)));
        look.selectedIndex = box->currentIndex();
        look.editable = box->isEditable();
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        look.kind = image.isValid() ? ControlKind::ImageButton : ControlKind::PushButton;
        look.defaultButton = button->isDefault();
    } else if (qobject_cast<QGroupBox*>(widget)) {
        look.kind = ControlKind::GroupBox;
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        look.kind = ControlKind::ProgressBar;
        look.minimum = bar->minimum();
        look.maximum = bar->maximum();
    } else if (qobject_cast<QLabel*>(widget)) {
        look.kind = image.isValid() ? ControlKind::Picture : ControlKind::StaticText;
    }
    return look;
}

std::vector<ControlNumber> controlsOf(WindowNumber window) {
    detail::GuiWindow* target = findWindow(window);
    std::vector<ControlNumber> numbers;
    if (!target)
        return numbers;
    // Qt keeps children in the order they were given their parent.
    for (QObject* child : target->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget)
            continue;
        for (const auto& [number, control] : target->controls()) {
            if (control.data() == widget)
                numbers.push_back(number);
        }
    }
    return numbers;
}

std::vector<WindowNumber> openWindows() {
    std::vector<WindowNumber> numbers;
    for (const auto& [number, window] : detail::openWindows())
        numbers.push_back(number);
    return numbers;
}

bool isForegroundWindow(WindowNumber window) {
    const detail::GuiWindow* target = findWindow(window);
    return target && QApplication::activeWindow() == target;
}

bool saveWindowImage(WindowNumber window, const std::filesystem::path& file) {
    detail::GuiWindow* target = findWindow(window);
    return target && savePixmap(target->grab(), file);
}

bool saveScreenImage(const std::filesystem::path& file, std::optional<Rect> area) {
    ensureGuiApplication();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    if (!area)
        return savePixmap(screen->grabWindow(0), file);
    return savePixmap(screen->grabWindow(0, area->x, area->y, area->width, area->height), file);
}

void setWindowOpening(WindowNumber window, WindowOpening opening) {
    if (opening == WindowOpening::Refused)
        detail::refusedWindows().insert(window);
    else
        detail::refusedWindows().erase(window);
}

bool processEventsUntil(const std::function<bool()>& done, int limitMs) {
    ensureGuiApplication();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
    return true;
}

void clearEvents() {
    discardEvents();
}

std::size_t queuedEventCount() {
    return detail::queuedEventCount();
}

} // namespace velunor::platform::gui::testing
