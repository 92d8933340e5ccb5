// The file-list view: Windows' report-style list view of one directory, made
// of a QTreeView without branches over a QStandardItemModel.
#include "platform/cd/drive_roots.h"
#include "platform/gui/gui.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/gui_directory_watch.h"
#include "platform/gui/gui_internal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTranslator>
#include <QTreeView>
#include <chrono>
#include <vector>

namespace velunor::platform::gui {
namespace {

using detail::findControl;
using detail::fromLatin1;
using detail::toLatin1;

enum class Column { Name, Size, Type, Modified };

// Where a row keeps what kind of entry it stands for.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kInitialColumnWidth = 100;

QString translated(const QTranslator& translator, const char* source, const char* disambiguation,
                   const char* fallback) {
    const QString text = translator.translate("QFileSystemModel", source, disambiguation);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

FileListTitles titlesFor(const QLocale& locale) {
    // Qt's source words are the English desktop's own.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C)
        return {"Name", "Size", "Type", "Date Modified"};
    QTranslator translator;
    // Without a translation for the language the English fall-backs below
    // are used.
    [[maybe_unused]] const bool loaded =
        translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return {
        toLatin1(translated(translator, "Name", nullptr, "Name")),
        toLatin1(translated(translator, "Size", nullptr, "Size")),
        toLatin1(translated(translator, "Type", "All other platforms", "Type")),
        toLatin1(translated(translator, "Date Modified", nullptr, "Modified")),
    };
}

// The locale's standard forms, without the user's own overrides of them.
QLocale standardLocale() {
    return QLocale(QLocale::system().name());
}

// The locale's short time form without its seconds, which some locales
// (the C locale among them) keep in it: "HH:mm:ss" gives "HH:mm".
QString timeFormatWithoutSeconds(const QLocale& locale) {
    static const QRegularExpression seconds(QStringLiteral("[:.,]?s+"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

QString modifiedText(std::chrono::system_clock::time_point when) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    const QLocale locale = standardLocale();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), timeFormatWithoutSeconds(locale));
}

class FileListControl : public QTreeView {
  public:
    FileListControl(WindowNumber window, ControlNumber control, std::string directory,
                    OpticalDriveSources sources, std::vector<OwnFileType> ownTypes)
        : window_(window), control_(control), directory_(std::move(directory)),
          sources_(std::move(sources)), ownTypes_(std::move(ownTypes)),
          model_(new QStandardItemModel(this)) {
        setModel(model_);
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setUniformRowHeights(true);
        setSortingEnabled(false);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setDragEnabled(false);
        setAllColumnsShowFocus(true);
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setContextMenuPolicy(Qt::CustomContextMenu);
        header()->setSectionsClickable(false);
        header()->setSectionsMovable(false);
        header()->setSortIndicatorShown(false);
        header()->setStretchLastSection(false);
        // The selection looks the same with and without the focus.
        QPalette colours = palette();
        colours.setColor(QPalette::Inactive, QPalette::Highlight,
                         colours.color(QPalette::Active, QPalette::Highlight));
        colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         colours.color(QPalette::Active, QPalette::HighlightedText));
        setPalette(colours);

        const FileListTitles titles = titlesFor(QLocale::system());
        columns_ = {Column::Name, Column::Size, Column::Type, Column::Modified};
        model_->setHorizontalHeaderLabels({fromLatin1(titles.name), fromLatin1(titles.size),
                                           fromLatin1(titles.type), fromLatin1(titles.modified)});
        for (int column = 0; column < 4; ++column)
            setColumnWidth(column, kInitialColumnWidth);

        // Activation is reported from the double-click and the Enter key
        // below, not from Qt's activated signal: on a desktop set to open
        // items with one click (SH_ItemView_ActivateItemOnSingleClick, as
        // Plasma offers) that signal follows every click, and a click that
        // only selects a track would start the media player.
        connect(this, &QAbstractItemView::clicked, this,
                [this] { report(ControlEventType::LeftClick); });
        connect(this, &QWidget::customContextMenuRequested, this,
                [this] { report(ControlEventType::RightClick); });
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { report(ControlEventType::Change); });
        viewport()->installEventFilter(this);

        fill();
    }

    ~FileListControl() override {
        if (watch_)
            detail::unwatchDirectory(*watch_);
    }

    void setColumnWidthOf(int column, int width) {
        if (column >= 0 && column < model_->columnCount())
            setColumnWidth(column, width);
    }

    void removeColumnAt(int column) {
        if (column < 0 || column >= static_cast<int>(columns_.size()))
            return;
        // The widths of the columns behind it move along with them.
        std::vector<int> widths;
        for (int i = 0; i < model_->columnCount(); ++i)
            widths.push_back(columnWidth(i));
        model_->removeColumn(column);
        columns_.erase(columns_.begin() + column);
        widths.erase(widths.begin() + column);
        for (int i = 0; i < static_cast<int>(widths.size()); ++i)
            setColumnWidth(i, widths[i]);
    }

    int rowCount() const { return model_->rowCount(); }

    std::string text(int row, int column) const {
        const QStandardItem* cell = model_->item(row, column);
        return cell ? toLatin1(cell->text()) : std::string();
    }

    int state(int row) const {
        const QStandardItem* cell = model_->item(row, 0);
        if (!cell)
            return 0;
        int value = cell->data(kKindRole).toInt();
        if (selectionModel()->isRowSelected(row, QModelIndex()))
            value += kListRowSelected;
        return value;
    }

    // Fills the list from its directory again and starts a fresh watch:
    // subdirectories first, then files, each in the order the directory
    // gives them.
    void fill() {
        model_->removeRows(0, model_->rowCount());
        startWatch();
        const std::vector<DirectoryEntry> entries = listDirectory(directory_, sources_);
        for (const EntryKind kind : {EntryKind::Directory, EntryKind::File}) {
            for (const DirectoryEntry& entry : entries) {
                if (entry.kind == kind)
                    appendRow(entry);
            }
        }
    }

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        const bool onRow = indexAt(event->position().toPoint()).isValid();
        QTreeView::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton && onRow)
            report(ControlEventType::Activate);
    }

    void keyPressEvent(QKeyEvent* event) override {
        QTreeView::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            report(ControlEventType::Activate);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == viewport() && event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
            report(ControlEventType::RightDoubleClick);
        return QTreeView::eventFilter(watched, event);
    }

  private:
    void report(ControlEventType type) { detail::queueControlEvent(window_, control_, type); }

    void startWatch() {
        if (watch_)
            detail::unwatchDirectory(*watch_);
        QPointer<FileListControl> self(this);
        // The watch thread only hands the refill on; it runs here, on the GUI
        // thread, and finds nothing to do once the list is gone.
        watch_ = detail::watchDirectory(directory_, sources_, [self] {
            postToGuiThread([self] {
                if (self)
                    self->fill();
            });
        });
    }

    void appendRow(const DirectoryEntry& entry) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
        const bool isFile = entry.kind == EntryKind::File;
        QList<QStandardItem*> cells;
        for (const Column column : columns_) {
            auto* cell = new QStandardItem;
            cell->setEditable(false);
            switch (column) {
            case Column::Name:
                cell->setText(name);
                cell->setIcon(iconFor(name, isFile));
                cell->setData(isFile ? kListRowFile : kListRowOther, kKindRole);
                break;
            case Column::Size:
                if (isFile)
                    cell->setText(standardLocale().formattedDataSize(
                        static_cast<qint64>(entry.size), 0, QLocale::DataSizeTraditionalFormat));
                break;
            case Column::Type:
                if (isFile)
                    cell->setText(typeText(name, ownTypes_));
                break;
            case Column::Modified:
                cell->setText(modifiedText(entry.modified));
                break;
            }
            cells.append(cell);
        }
        model_->appendRow(cells);
    }

    // The desktop's name for the file's type. Where the MIME database does
    // not know the extension (the program run from its build folder, or
    // installed under a prefix missing from XDG_DATA_DIRS) it names the type
    // "unknown"; the program's own text for that extension reads better.
    static QString typeText(const QString& name, const std::vector<OwnFileType>& ownTypes) {
        const QMimeType type = mimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        // Without any MIME database Qt answers with no type at all.
        if (!type.isValid() || type.isDefault()) {
            const QString suffix = QFileInfo(name).suffix();
            for (const OwnFileType& own : ownTypes) {
                if (suffix.compare(fromLatin1(own.extension), Qt::CaseInsensitive) == 0)
                    return fromLatin1(own.text);
            }
        }
        return type.comment();
    }

    static QIcon iconFor(const QString& name, bool isFile) {
        static const QFileIconProvider provider;
        if (!isFile)
            return provider.icon(QAbstractFileIconProvider::Folder);
        const QMimeType type = mimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        QIcon icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
        return icon.isNull() ? provider.icon(QAbstractFileIconProvider::File) : icon;
    }

    static const QMimeDatabase& mimeDatabase() {
        static const QMimeDatabase database;
        return database;
    }

    WindowNumber window_;
    ControlNumber control_;
    std::string directory_;
    OpticalDriveSources sources_;
    std::vector<OwnFileType> ownTypes_;
    QStandardItemModel* model_;
    std::vector<Column> columns_;
    std::optional<detail::WatchId> watch_;
};

FileListControl* findFileList(WindowNumber window, ControlNumber control) {
    return dynamic_cast<FileListControl*>(findControl(window, control));
}

} // namespace

void createFileList(WindowNumber window, ControlNumber control, Rect place,
                    std::string_view directory, const OpticalDriveSources& sources,
                    std::vector<OwnFileType> ownTypes) {
    if (!detail::findWindow(window))
        return;
    detail::placeControl(
        window, control, place,
        new FileListControl(window, control, std::string(directory), sources, std::move(ownTypes)));
}

void createFileList(WindowNumber window, ControlNumber control, Rect place,
                    std::string_view directory) {
    createFileList(window, control, place, directory, systemOpticalDriveSources());
}

void setListColumnWidth(WindowNumber window, ControlNumber control, int column, int width) {
    if (FileListControl* list = findFileList(window, control))
        list->setColumnWidthOf(column, width);
}

void removeListColumn(WindowNumber window, ControlNumber control, int column) {
    if (FileListControl* list = findFileList(window, control))
        list->removeColumnAt(column);
}

int listRowCount(WindowNumber window, ControlNumber control) {
    const FileListControl* list = findFileList(window, control);
    return list ? list->rowCount() : 0;
}

std::string listRowText(WindowNumber window, ControlNumber control, int row, int column) {
    const FileListControl* list = findFileList(window, control);
    return list ? list->text(row, column) : std::string();
}

int listRowState(WindowNumber window, ControlNumber control, int row) {
    const FileListControl* list = findFileList(window, control);
    return list ? list->state(row) : 0;
}

FileListTitles fileListTitles(std::optional<std::string_view> localeName) {
    ensureGuiApplication();
    if (!localeName)
        return titlesFor(QLocale::system());
    return titlesFor(QLocale(fromLatin1(*localeName)));
}

} // namespace velunor::platform::gui
