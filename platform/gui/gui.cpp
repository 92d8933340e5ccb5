#include "platform/gui/gui.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/gui_internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <utility>

namespace velunor::platform::gui {
namespace detail {
namespace {

struct Registry {
    std::map<WindowNumber, GuiWindow*> windows;
    std::set<WindowNumber> refused;
    std::map<ImageNumber, QImage> images;
    std::deque<Event> events;
};

Registry& registry() {
    // Never destroyed: the windows in it die with the process, after Qt's
    // own teardown would no longer allow deleting them.
    static Registry* instance = new Registry;
    return *instance;
}

// A drop-down list's closed height when its place leaves room for it; the
// height the Windows combo box takes with the default GUI font.
constexpr int kDropDownClosedHeight = 21;
constexpr int kDropDownRowHeight = 16;
constexpr int kDefaultFontPoints = 8;

} // namespace

QString fromLatin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toLatin1(const QString& text) {
    return text.toLatin1().toStdString();
}

GuiWindow::GuiWindow(WindowNumber number, int clientWidth, int clientHeight)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      number_(number) {
    setObjectName(QStringLiteral("window%1").arg(number));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The desktop's font at the size of Windows' default GUI font, which the
    // places of every control were measured for.
    QFont font = QApplication::font();
    font.setPointSize(kDefaultFontPoints);
    setFont(font);
    setFixedSize(clientWidth, clientHeight);
    centreFrame();
}

GuiWindow::~GuiWindow() = default;

void GuiWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    queueEvent(Event{EventKind::WindowClosed, number_});
}

bool GuiWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The window manager tells the frame's size only once the window is
    // mapped; centre again then, once, so that a place the user gives the
    // window later is kept.
    if (!centredWithFrame_ && (event->type() == QEvent::Move || event->type() == QEvent::Show ||
                               event->type() == QEvent::Resize)) {
        const QWindow* handle = windowHandle();
        if (handle && !handle->frameMargins().isNull()) {
            centredWithFrame_ = true;
            centreFrame();
        }
    }
    return handled;
}

void GuiWindow::centreFrame() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    QMargins frame;
    if (const QWindow* handle = windowHandle())
        frame = handle->frameMargins();
    const int outerWidth = width() + frame.left() + frame.right();
    const int outerHeight = height() + frame.top() + frame.bottom();
    // For a top-level widget move() places the outer frame.
    move(area.x() + (area.width() - outerWidth) / 2, area.y() + (area.height() - outerHeight) / 2);
}

GuiWindow* findWindow(WindowNumber window) {
    const auto found = registry().windows.find(window);
    return found == registry().windows.end() ? nullptr : found->second;
}

QWidget* findControl(WindowNumber window, ControlNumber control) {
    GuiWindow* owner = findWindow(window);
    if (!owner)
        return nullptr;
    const auto found = owner->controls().find(control);
    return found == owner->controls().end() ? nullptr : found->second.data();
}

QWidget* placeControl(WindowNumber window, ControlNumber control, Rect place, QWidget* widget) {
    GuiWindow* owner = findWindow(window);
    if (!owner) {
        delete widget;
        return nullptr;
    }
    if (QWidget* old = findControl(window, control))
        delete old;
    widget->setParent(owner);
    widget->setObjectName(QStringLiteral("control%1").arg(control));
    widget->setGeometry(place.x, place.y, place.width, place.height);
    widget->show();
    owner->controls()[control] = widget;
    return widget;
}

void queueEvent(const Event& event) {
    registry().events.push_back(event);
}

std::size_t queuedEventCount() {
    return registry().events.size();
}

void queueControlEvent(WindowNumber window, ControlNumber control, ControlEventType type) {
    queueEvent(Event{EventKind::Control, window, control, type});
}

const QImage* findImage(ImageNumber image) {
    const auto found = registry().images.find(image);
    return found == registry().images.end() ? nullptr : &found->second;
}

std::set<WindowNumber>& refusedWindows() {
    return registry().refused;
}

const std::map<WindowNumber, GuiWindow*>& openWindows() {
    return registry().windows;
}

} // namespace detail

using detail::findControl;
using detail::findWindow;
using detail::fromLatin1;
using detail::placeControl;
using detail::toLatin1;

// ---------------------------------------------------------------------------
// Windows

bool openWindow(WindowNumber window, int clientWidth, int clientHeight, std::string_view title) {
    ensureGuiApplication();
    closeWindow(window);
    if (clientWidth <= 0 || clientHeight <= 0 || detail::registry().refused.contains(window))
        return false;
    auto* created = new detail::GuiWindow(window, clientWidth, clientHeight);
    created->setWindowTitle(fromLatin1(title));
    detail::registry().windows[window] = created;
    return true;
}

void setToolWindowStyle(WindowNumber window) {
    if (detail::GuiWindow* target = findWindow(window)) {
        const Qt::WindowFlags flags = target->windowFlags();
        target->setWindowFlags((flags & ~Qt::WindowType_Mask) | Qt::Tool);
    }
}

void showWindow(WindowNumber window) {
    if (detail::GuiWindow* target = findWindow(window))
        target->show();
}

void hideWindow(WindowNumber window) {
    if (detail::GuiWindow* target = findWindow(window))
        target->hide();
}

void closeWindow(WindowNumber window) {
    auto& windows = detail::registry().windows;
    const auto found = windows.find(window);
    if (found == windows.end())
        return;
    detail::GuiWindow* target = found->second;
    windows.erase(found);
    // What the window's controls queued dies with them, as messages to a
    // destroyed window do: a click queued before a rebuild must not act on
    // the new window.
    auto& events = detail::registry().events;
    std::erase_if(events, [window](const Event& event) { return event.window == window; });
    delete target;
}

bool windowExists(WindowNumber window) {
    return findWindow(window) != nullptr;
}

void setForegroundWindow(WindowNumber window) {
    if (detail::GuiWindow* target = findWindow(window)) {
        target->raise();
        target->activateWindow();
    }
}

void enableWindow(WindowNumber window) {
    if (detail::GuiWindow* target = findWindow(window))
        target->setEnabled(true);
}

void disableWindow(WindowNumber window) {
    if (detail::GuiWindow* target = findWindow(window))
        target->setEnabled(false);
}

void closeAllWindows() {
    while (!detail::registry().windows.empty())
        closeWindow(detail::registry().windows.begin()->first);
}

// ---------------------------------------------------------------------------
// Controls

namespace {

// Windows lets the mouse through group boxes and plain static texts: they
// answer its hit test as transparent, so a click or a hover lands on the
// control beneath. The main window makes its frames after the drive box and
// over it, and Qt stacks later children on top; without this the drive box
// could be reached by the keyboard only.
void letMouseThrough(QWidget* widget) {
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

void createStaticText(WindowNumber window, ControlNumber control, Rect place,
                      std::string_view text) {
    auto* label = new QLabel(fromLatin1(text));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    letMouseThrough(label);
    placeControl(window, control, place, label);
}

void createGroupBox(WindowNumber window, ControlNumber control, Rect place,
                    std::string_view caption) {
    auto* group = new QGroupBox(fromLatin1(caption));
    letMouseThrough(group);
    placeControl(window, control, place, group);
}

void createPushButton(WindowNumber window, ControlNumber control, Rect place, std::string_view text,
                      ButtonStyle style) {
    auto* button = new QPushButton(fromLatin1(text));
    button->setAutoDefault(false);
    button->setDefault(style == ButtonStyle::Default);
    QObject::connect(button, &QPushButton::clicked, button, [window, control] {
        detail::queueControlEvent(window, control, ControlEventType::LeftClick);
    });
    placeControl(window, control, place, button);
}

void createImageButton(WindowNumber window, ControlNumber control, Rect place, ImageNumber image) {
    auto* button = new QPushButton;
    button->setAutoDefault(false);
    if (const QImage* picture = detail::findImage(image)) {
        button->setIcon(QIcon(QPixmap::fromImage(*picture)));
        button->setIconSize(picture->size());
    }
    button->setProperty("velunorImage", image);
    QObject::connect(button, &QPushButton::clicked, button, [window, control] {
        detail::queueControlEvent(window, control, ControlEventType::LeftClick);
    });
    placeControl(window, control, place, button);
}

void createDropDownList(WindowNumber window, ControlNumber control, Rect place) {
    auto* box = new QComboBox;
    box->setEditable(false);
    box->setInsertPolicy(QComboBox::NoInsert);
    const int closedHeight = std::min(place.height, detail::kDropDownClosedHeight);
    box->setMaxVisibleItems(
        std::max(1, (place.height - closedHeight) / detail::kDropDownRowHeight));
    QObject::connect(box, &QComboBox::activated, box, [window, control] {
        detail::queueControlEvent(window, control, ControlEventType::Change);
    });
    placeControl(window, control, Rect{place.x, place.y, place.width, closedHeight}, box);
}

void addDropDownItem(WindowNumber window, ControlNumber control, int position,
                     std::string_view text) {
    auto* box = qobject_cast<QComboBox*>(findControl(window, control));
    if (!box)
        return;
    const int before = box->currentIndex();
    if (position < 0 || position >= box->count())
        box->addItem(fromLatin1(text));
    else
        box->insertItem(position, fromLatin1(text));
    // Qt selects the first item put into an empty box; a Windows drop-down
    // list stays without a selection until one is made.
    if (before < 0)
        box->setCurrentIndex(-1);
}

void selectDropDownItem(WindowNumber window, ControlNumber control, std::string_view text) {
    auto* box = qobject_cast<QComboBox*>(findControl(window, control));
    if (!box)
        return;
    if (text.empty()) {
        box->setCurrentIndex(-1);
        return;
    }
    const QString wanted = fromLatin1(text);
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0) {
            box->setCurrentIndex(i);
            return;
        }
    }
}

void createPicture(WindowNumber window, ControlNumber control, Rect place, ImageNumber image) {
    auto* picture = new QLabel;
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (const QImage* decoded = detail::findImage(image))
        picture->setPixmap(QPixmap::fromImage(*decoded));
    picture->setProperty("velunorImage", image);
    placeControl(window, control, place, picture);
}

void createProgressBar(WindowNumber window, ControlNumber control, Rect place, int minimum,
                       int maximum) {
    auto* bar = new QProgressBar;
    bar->setRange(minimum, maximum);
    bar->setValue(minimum);
    bar->setTextVisible(false);
    placeControl(window, control, place, bar);
}

void setProgress(WindowNumber window, ControlNumber control, int value) {
    if (auto* bar = qobject_cast<QProgressBar*>(findControl(window, control)))
        bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

int progressValue(WindowNumber window, ControlNumber control) {
    const auto* bar = qobject_cast<QProgressBar*>(findControl(window, control));
    return bar ? bar->value() : 0;
}

std::string controlText(WindowNumber window, ControlNumber control) {
    QWidget* widget = findControl(window, control);
    if (const auto* box = qobject_cast<QComboBox*>(widget))
        return box->currentIndex() < 0 ? std::string() : toLatin1(box->currentText());
    if (const auto* button = qobject_cast<QAbstractButton*>(widget))
        return toLatin1(button->text());
    if (const auto* label = qobject_cast<QLabel*>(widget))
        return toLatin1(label->text());
    if (const auto* group = qobject_cast<QGroupBox*>(widget))
        return toLatin1(group->title());
    return {};
}

void enableControl(WindowNumber window, ControlNumber control) {
    if (QWidget* widget = findControl(window, control))
        widget->setEnabled(true);
}

void disableControl(WindowNumber window, ControlNumber control) {
    if (QWidget* widget = findControl(window, control))
        widget->setEnabled(false);
}

void showControl(WindowNumber window, ControlNumber control) {
    if (QWidget* widget = findControl(window, control))
        widget->show();
}

void hideControl(WindowNumber window, ControlNumber control) {
    if (QWidget* widget = findControl(window, control))
        widget->hide();
}

bool setControlFont(WindowNumber window, ControlNumber control, std::string_view face, int points) {
    QWidget* widget = findControl(window, control);
    if (!widget || face.empty() || points <= 0)
        return false;
    QFont font(fromLatin1(face));
    // The height Windows gives a font of that many points: points × the
    // screen's vertical dots per inch / 72, rounded.
    font.setPixelSize(qRound(points * widget->logicalDpiY() / 72.0));
    font.setWeight(QFont::Normal);
    widget->setFont(font);
    return true;
}

void setToolTip(WindowNumber window, ControlNumber control, std::string_view text) {
    if (QWidget* widget = findControl(window, control))
        widget->setToolTip(fromLatin1(text));
}

void setAccessibleName(WindowNumber window, ControlNumber control, std::string_view name) {
    QWidget* widget = findControl(window, control);
    if (!widget)
        return;
    widget->setAccessibleName(fromLatin1(name));
    // Qt gives a combo box's selected text as its name on Linux, whatever
    // was set; the description carries the words instead.
    if (qobject_cast<QComboBox*>(widget))
        widget->setAccessibleDescription(fromLatin1(name));
}

void setLabelFor(WindowNumber window, ControlNumber label, ControlNumber control) {
    auto* text = qobject_cast<QLabel*>(findControl(window, label));
    QWidget* labelled = findControl(window, control);
    // Qt's accessibility reports a label whose buddy is a widget as that
    // widget's label.
    if (text && labelled)
        text->setBuddy(labelled);
}

// ---------------------------------------------------------------------------
// Images

bool decodeImage(ImageNumber image, std::span<const std::uint8_t> bytes) {
    ensureGuiApplication();
    auto& images = detail::registry().images;
    images.erase(image);
    QImage decoded;
    if (!decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size())) || decoded.isNull())
        return false;
    images[image] = decoded;
    return true;
}

bool imageExists(ImageNumber image) {
    return detail::findImage(image) != nullptr;
}

std::optional<ImageSize> imageSize(ImageNumber image) {
    const QImage* decoded = detail::findImage(image);
    if (!decoded)
        return std::nullopt;
    return ImageSize{decoded->width(), decoded->height()};
}

// ---------------------------------------------------------------------------
// Events

namespace {

Event takeQueuedEvent() {
    auto& events = detail::registry().events;
    if (events.empty())
        return Event{};
    const Event event = events.front();
    events.pop_front();
    return event;
}

} // namespace

Event waitEvent() {
    ensureGuiApplication();
    if (detail::registry().events.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return takeQueuedEvent();
}

Event fetchEvent() {
    ensureGuiApplication();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return takeQueuedEvent();
}

void discardEvents() {
    detail::registry().events.clear();
}

void postToGuiThread(std::function<void()> task) {
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application no window exists that the task could serve.
    if (!application || !task)
        return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Dialogs

namespace {

// Puts `prompt` into the first row of the dialog's grid, moving everything
// else one row down, so that it reads above the folder view.
void showPromptInside(QFileDialog& dialog, const QString& prompt) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed entry{};
        grid->getItemPosition(i, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        entry.item = grid->takeAt(i);
        placed.push_back(entry);
    }
    for (const Placed& entry : placed)
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
    auto* label = new QLabel(prompt);
    label->setObjectName(QStringLiteral("velunorFolderPrompt"));
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

} // namespace

std::optional<std::filesystem::path> chooseFolder(std::string_view prompt,
                                                  const std::filesystem::path& initialFolder) {
    ensureGuiApplication();
    QFileDialog dialog(nullptr);
    dialog.setObjectName(QStringLiteral("velunorFolderRequester"));
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog, so that the prompt can be shown inside it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!initialFolder.empty())
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(initialFolder.string())));
    showPromptInside(dialog, fromLatin1(prompt));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return std::filesystem::path(QFile::encodeName(chosen.front()).toStdString());
}

} // namespace velunor::platform::gui
