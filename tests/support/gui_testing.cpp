/*
 * Drives the gui layer's Qt windows in tests the way a person would, and reads back their state.
 * Windows and controls are looked up by number through gui::detail. Mouse and key input goes to
 * the top-level QWindow, so Qt picks the receiving widget as it does for real input. The look
 * functions copy widget, accessibility and dialog state into plain structs. processEventsUntil is
 * the shared wait that lets Qt react between steps, bounded by kQtReactionLimitMs.
 */
#include "tests/support/gui_testing.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/gui_internal.h"

#include <QAbstractButton>
#include <QAccessible>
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
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QWindow>

namespace velunor::test_support::gui_testing {

using gui::ControlNumber;
using gui::ImageNumber;
using gui::Rect;
using gui::WindowNumber;

namespace {

using gui::detail::findControl;
using gui::detail::findWindow;
using gui::detail::toLatin1;

// How long a drop-down list or a tool tip may take to open or close: Qt does
// it in a blink, a sanitizer build on a busy machine in a second or two; a
// limit well beyond that only ever costs time when something is wrong.
constexpr int kQtReactionLimitMs = 20000;

Rect rectOf(const QRect& rect) {
    return Rect{rect.x(), rect.y(), rect.width(), rect.height()};
}

// Null when the control is missing or is not a QTreeView, because qobject_cast returns null for
// the wrong type.
QTreeView* findList(WindowNumber window, ControlNumber control) {
    return qobject_cast<QTreeView*>(findControl(window, control));
}

// False for a null pixmap or a failed save. The path goes through QFile::decodeName, so the bytes
// of the native path are kept.
bool savePixmap(const QPixmap& pixmap, const std::filesystem::path& file) {
    return !pixmap.isNull() &&
           pixmap.save(QFile::decodeName(QByteArray::fromStdString(file.string())), "PNG");
}

} // namespace

namespace {

// The top-level window that holds `widget`, as the window system knows it;
// null while it was never shown.
QWindow* topLevelOf(QWidget* widget) {
    return widget ? widget->window()->windowHandle() : nullptr;
}

// Mouse input at `point` of `widget`, handed to its top-level window as the
// window system hands it over: first the pointer moves there, then the
// button. Qt finds the receiver itself.
void clickAt(QWidget* widget, QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWindow* top = topLevelOf(widget);
    if (!top)
        return;
    // Converts widget coordinates to top-level coordinates: a widget at (10,20) in its window
    // clicked at (5,5) gives (15,25).
    const QPoint inTop = widget->mapTo(widget->window(), point);
    // The move comes first so that enter and hover handling happens before the press, as with a
    // real pointer.
    QTest::mouseMove(top, inTop);
    QTest::mouseClick(top, Qt::LeftButton, modifiers, inTop);
}

void doubleClickAt(QWidget* widget, QPoint point) {
    QWindow* top = topLevelOf(widget);
    if (!top)
        return;
    const QPoint inTop = widget->mapTo(widget->window(), point);
    QTest::mouseMove(top, inTop);
    QTest::mouseDClick(top, Qt::LeftButton, Qt::NoModifier, inTop);
}

// scrollTo runs first so the row's visualRect lies in the viewport. That rectangle is in viewport
// coordinates and is mapped into the list's own coordinates, which clickAt then maps to the
// top-level window.
QPoint rowCentre(QTreeView* list, int row) {
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    return list->viewport()->mapTo(list, list->visualRect(index).center());
}

// The list that a drop-down list drops down while it is open.
QAbstractItemView* openedDropDownList(const QComboBox* box) {
    QAbstractItemView* view = box->view();
    // A visible view alone is not taken as open: a popup must also be active.
    return view && view->isVisible() && QApplication::activePopupWidget() ? view : nullptr;
}

// Closes a drop-down list left open, as Escape does.
void closeDropDown(QComboBox* box) {
    if (QWidget* popup = QApplication::activePopupWidget())
        QTest::keyClick(popup, Qt::Key_Escape);
    // Waits for the list to close, so the next step does not meet a popup that is still open.
    processEventsUntil([box] { return !openedDropDownList(box); }, kQtReactionLimitMs);
}

} // namespace

void clickButton(WindowNumber window, ControlNumber control) {
    if (QWidget* widget = findControl(window, control))
        clickAt(widget, widget->rect().center());
}

// True only when the list closed after the click and the box's current index is the item's index.
// Every failing path closes the list first.
bool chooseDropDownItem(WindowNumber window, ControlNumber control, std::string_view text) {
    auto* box = qobject_cast<QComboBox*>(findControl(window, control));
    if (!box)
        return false;
    clickAt(box, box->rect().center());
    // Timed from the opening click; used below to wait out the double-click interval.
    QElapsedTimer sinceOpened;
    sinceOpened.start();
    if (!processEventsUntil([box] { return openedDropDownList(box) != nullptr; },
                            kQtReactionLimitMs))
        return false;
    QAbstractItemView* view = openedDropDownList(box);
    // Exact match on the Latin-1 text. An absent item gives -1, which closes the list and returns
    // false.
    const int index = box->findText(gui::detail::fromLatin1(text), Qt::MatchExactly);
    if (index < 0) {
        closeDropDown(box);
        return false;
    }
    // A person scrolls a long list until the item shows, then clicks it.
    const QModelIndex item = view->model()->index(index, box->modelColumn(), box->rootModelIndex());
    view->scrollTo(item);
    // Gives the scroll time to take effect before the item's rectangle is read.
    QTest::qWait(50);
    QWidget* viewport = view->viewport();
    // An item's rectangle may run past the list's right edge; the click goes
    // to the middle of what shows of it.
    const QRect shown = view->visualRect(item).intersected(viewport->rect());
    const QPoint centre = shown.center();
    QWindow* popup = topLevelOf(viewport);
    if (!popup || shown.isEmpty()) {
        closeDropDown(box);
        return false;
    }
    const QPoint inPopup = viewport->mapTo(viewport->window(), centre);
    // The list opens with the chosen item under the pointer, and takes a
    // release on it within a double-click's time for the end of the opening
    // click; a person's second click on that item comes later.
    if (index == box->currentIndex()) {
        // For example, with a 400 ms interval and 120 ms gone since opening, the wait is 400 + 50
        // - 120 = 330 ms.
        const qint64 left = QApplication::doubleClickInterval() + 50 - sinceOpened.elapsed();
        if (left > 0)
            QTest::qWait(static_cast<int>(left));
    }
    // The pointer comes to rest on the item before the click, which the list
    // takes as the item under the mouse.
    QTest::mouseMove(popup, inPopup - QPoint(0, 1));
    QTest::mouseMove(popup, inPopup);
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, inPopup);
    const bool closed =
        processEventsUntil([box] { return !openedDropDownList(box); }, kQtReactionLimitMs);
    // A list that did not close is closed here, so later steps do not find a stray popup.
    if (!closed)
        closeDropDown(box);
    return closed && box->currentIndex() == index;
}

// The first valid row gets a plain click, which replaces the selection; each later row gets a
// Ctrl-click, which adds to it. Rows without a model index are skipped, so rows {2, 99, 5} in a
// 10-row list click 2 and then Ctrl-click 5.
void selectListRows(WindowNumber window, ControlNumber control, const std::vector<int>& rows) {
    QTreeView* list = findList(window, control);
    if (!list)
        return;
    if (rows.empty()) {
        // Below the last row: a click on the free space clears the selection.
        const int count = list->model()->rowCount();
        // bottom() is the last pixel of the last row. If it is 99, below is 101 and the click
        // lands at y 102. In an empty list below is 0, and when the rows fill the viewport nothing
        // is clicked.
        const int below =
            count == 0 ? 0 : list->visualRect(list->model()->index(count - 1, 0)).bottom() + 2;
        if (below < list->viewport()->height())
            clickAt(list->viewport(), QPoint(list->viewport()->width() / 2, below + 1));
        return;
    }
    bool first = true;
    for (const int row : rows) {
        if (!list->model()->index(row, 0).isValid())
            continue;
        clickAt(list, rowCentre(list, row), first ? Qt::NoModifier : Qt::ControlModifier);
        first = false;
    }
}

void doubleClickListRow(WindowNumber window, ControlNumber control, int row) {
    QTreeView* list = findList(window, control);
    if (!list || !list->model()->index(row, 0).isValid())
        return;
    const QPoint centre = rowCentre(list, row);
    // The plain click makes the row current and selected before the double-click arrives.
    clickAt(list, centre);
    doubleClickAt(list, centre);
}

void pressEnterInList(WindowNumber window, ControlNumber control) {
    QTreeView* list = findList(window, control);
    // Sent to the top-level window, so Qt gives the key to the focused widget. Nothing happens
    // when the list is missing or was never shown.
    if (QWindow* top = topLevelOf(list))
        QTest::keyClick(top, Qt::Key_Return);
}

void clickListHeader(WindowNumber window, ControlNumber control, int column) {
    QTreeView* list = findList(window, control);
    if (!list)
        return;
    QHeaderView* header = list->header();
    // sectionViewportPosition takes horizontal scrolling and moved sections into account: a
    // section at 100 that is 80 wide is clicked at x 140.
    const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2);
    clickAt(header->viewport(), point);
}

// x and y are in the window's coordinates. The result is the number of the deepest registered
// control on the path from the hit widget up to the window, and nullopt when no widget on that
// path is registered.
std::optional<ControlNumber> controlAt(WindowNumber window, int x, int y) {
    gui::detail::GuiWindow* target = findWindow(window);
    if (!target)
        return std::nullopt;
    // What QWidgetWindow asks to deliver a mouse event: childAt skips the
    // widgets that let the mouse through.
    for (QWidget* hit = target->childAt(x, y); hit && hit != target; hit = hit->parentWidget()) {
        for (const auto& [number, control] : target->controls()) {
            if (control.data() == hit)
                return number;
        }
    }
    return std::nullopt;
}

// Returns the text of the tip that appears over the control's centre, or nullopt when none shows
// within the limit. The tip is hidden again, so the next call starts from no tip.
std::optional<std::string> hoverToolTip(WindowNumber window, ControlNumber control) {
    QWidget* widget = findControl(window, control);
    QWindow* top = topLevelOf(widget);
    if (!top)
        return std::nullopt;
    QToolTip::hideText();
    // Qt hides a tip after a short delay; a new one may only be read once
    // the last is gone.
    processEventsUntil([] { return !QToolTip::isVisible(); }, kQtReactionLimitMs);
    const QPoint inTop = widget->mapTo(widget->window(), widget->rect().center());
    // Two moves: Qt starts its tool-tip timer when the pointer moves over a
    // widget.
    QTest::mouseMove(top, inTop - QPoint(1, 0));
    QTest::mouseMove(top, inTop);
    if (!processEventsUntil([] { return QToolTip::isVisible(); }, kQtReactionLimitMs))
        return std::nullopt;
    // Read before hiding, since hideText clears what is shown.
    std::string shown = toLatin1(QToolTip::text());
    QToolTip::hideText();
    return shown;
}

namespace {

// Walks the accessibility tree depth-first, to depth 8 at most. A node whose object is a
// registered control fills that control's entry. labelledBy joins the names of all labelling nodes
// with no separator between them.
void collectAccessibleLooks(QAccessibleInterface* node, gui::detail::GuiWindow& window,
                            std::map<ControlNumber, AccessibleLook>& looks, int depth) {
    if (!node || depth > 8)
        return;
    for (const auto& [number, control] : window.controls()) {
        if (!control || node->object() != control.data())
            continue;
        AccessibleLook& look = looks[number];
        look.name = toLatin1(node->text(QAccessible::Name));
        look.description = toLatin1(node->text(QAccessible::Description));
        for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
            if (label)
                look.labelledBy += toLatin1(label->text(QAccessible::Name));
        }
    }
    for (int i = 0; i < node->childCount(); ++i)
        collectAccessibleLooks(node->child(i), window, looks, depth + 1);
}

// The style of a desktop that opens items in views with a single click.
class SingleClickStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        // Only this hint is changed; every other hint comes from the style in use.
        if (hint == SH_ItemView_ActivateItemOnSingleClick)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

std::map<ControlNumber, AccessibleLook> accessibleLooks(WindowNumber window) {
    std::map<ControlNumber, AccessibleLook> looks;
    gui::detail::GuiWindow* target = findWindow(window);
    if (!target)
        return looks;
    // Controls with no accessible node within the walked depth do not appear in the result.
    collectAccessibleLooks(QAccessible::queryAccessibleInterface(target), *target, looks, 0);
    return looks;
}

void setDesktopClicks(DesktopClicks clicks) {
    platform::ensureGuiApplication();
    // The name of the style in use at the first call is kept, so DoubleClick restores it even
    // after SingleClickStyle was set. QApplication takes ownership of the style passed to
    // setStyle.
    static QString ownStyle;
    if (ownStyle.isEmpty())
        ownStyle = QApplication::style()->name();
    if (clicks == DesktopClicks::SingleClickOpens)
        QApplication::setStyle(new SingleClickStyle);
    else
        QApplication::setStyle(ownStyle);
}

void pressCloseBox(WindowNumber window) {
    if (gui::detail::GuiWindow* target = findWindow(window))
        target->close();
}

namespace {

// The folder requester is whichever QFileDialog is the active modal widget. When none is open, the
// requester functions below do nothing.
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
    // encodeName returns the path in the local 8-bit encoding.
    look.folder = QFile::encodeName(dialog->directory().absolutePath()).toStdString();
    look.modal = dialog->windowModality() == Qt::ApplicationModal;
    return look;
}

void chooseInFolderRequester(const std::filesystem::path& folder) {
    if (QFileDialog* dialog = openFolderRequester()) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(folder.string()));
        dialog->setDirectory(path);
        // The dialog is pointed at the folder and the folder is also selected, so accept takes it
        // as the choice.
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
    const gui::detail::GuiWindow* target = findWindow(window);
    if (!target)
        return std::nullopt;
    WindowLook look;
    look.title = toLatin1(target->windowTitle());
    look.clientWidth = target->width();
    look.clientHeight = target->height();
    // The client rectangle is the window's origin in screen coordinates plus its size, while frame
    // includes the window decoration. screen stays at its default when the window has no screen.
    look.client = rectOf(QRect(target->mapToGlobal(QPoint(0, 0)), target->size()));
    look.frame = rectOf(target->frameGeometry());
    if (const QScreen* screen = target->screen())
        look.screen = rectOf(screen->geometry());
    look.visible = target->isVisible();
    look.enabled = target->isEnabled();
    const Qt::WindowFlags flags = target->windowFlags();
    // WindowType_Mask keeps only the window-type bits, so hint flags do not affect the comparison.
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
    // isHidden reflects only the widget's own hidden state, so a control inside a hidden window
    // still counts as visible.
    look.visible = !widget->isHidden();
    look.enabled = widget->isEnabled();
    look.text = gui::controlText(window, control);
    look.toolTip = toLatin1(widget->toolTip());
    look.fontFamily = toLatin1(widget->font().family());
    // QFontInfo reports the font actually matched, whose family and size may differ from the
    // requested font.
    look.fontFamilyInUse = toLatin1(QFontInfo(widget->font()).family());
    look.fontPixelSize = QFontInfo(widget->font()).pixelSize();
    // The velunorImage property holds the image number of a control that shows an image.
    // shownImageSize is set only when gui::imageSize returns a size for that number.
    const QVariant image = widget->property("velunorImage");
    if (image.isValid()) {
        look.image = image.toInt();
        if (const std::optional<gui::ImageSize> size = gui::imageSize(*look.image))
            look.shownImageSize = *size;
    }

    // The first matching cast sets the kind, and the image property turns a push button into
    // ImageButton and a label into Picture. A widget of any other type keeps the default kind.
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

// Returns the window's direct child widgets that are registered controls, in child order;
// unregistered children are skipped.
std::vector<ControlNumber> controlsOf(WindowNumber window) {
    gui::detail::GuiWindow* target = findWindow(window);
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
    for (const auto& [number, window] : gui::detail::openWindows())
        numbers.push_back(number);
    return numbers;
}

bool isForegroundWindow(WindowNumber window) {
    const gui::detail::GuiWindow* target = findWindow(window);
    // True only for the application's active window.
    return target && QApplication::activeWindow() == target;
}

bool saveWindowImage(WindowNumber window, const std::filesystem::path& file) {
    gui::detail::GuiWindow* target = findWindow(window);
    return target && savePixmap(target->grab(), file);
}

bool saveScreenImage(const std::filesystem::path& file, std::optional<Rect> area) {
    platform::ensureGuiApplication();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    // grabWindow(0) grabs the whole screen; a given area is in that screen's coordinates.
    if (!area)
        return savePixmap(screen->grabWindow(0), file);
    return savePixmap(screen->grabWindow(0, area->x, area->y, area->width, area->height), file);
}

void setWindowOpening(WindowNumber window, WindowOpening opening) {
    // The number is inserted into or erased from gui::detail::refusedWindows; repeating a call
    // leaves the set as a single call would.
    if (opening == WindowOpening::Refused)
        gui::detail::refusedWindows().insert(window);
    else
        gui::detail::refusedWindows().erase(window);
}

// done is checked before any wait, so a condition that already holds returns true at once. Each
// round processes events for up to 50 ms, runs pending deferred deletes and waits 10 ms. The limit
// is checked only between rounds, so the wait can run past it by about one round before returning
// false.
bool processEventsUntil(const std::function<bool()>& done, int limitMs) {
    platform::ensureGuiApplication();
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
    gui::discardEvents();
}

std::size_t queuedEventCount() {
    return gui::detail::queuedEventCount();
}

} // namespace velunor::test_support::gui_testing
