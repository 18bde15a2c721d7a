#include "ui/library/AudioFileDialog.h"

#include "app/library/AudioImportFolder.h"
#include "ui/kit/Kit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCollator>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QStringListModel>
#include <QTreeView>

namespace orvane {

// The entries of the folder shown, folders first, in the order of the column that the view sorts by.
class AudioFileList : public QAbstractTableModel {
public:
    enum Column { name, size, modified, columns };

    using QAbstractTableModel::QAbstractTableModel;

    void assign(std::vector<AudioImportEntry> entries) {
        beginResetModel();
        rows_.clear();
        rows_.reserve(entries.size());
        for (AudioImportEntry& entry : entries) {
            UiText shown(entry.name);
            rows_.push_back({std::move(entry), std::move(shown)});
        }
        arrange();
        endResetModel();
    }
    const AudioImportEntry& entry(const QModelIndex& index) const { return rows_.at(std::size_t(index.row())).entry; }
    // The row whose name shows as `shown`, or else -1.
    int rowShowing(const QString& shown) const {
        const auto found = std::ranges::find(rows_, shown, &Row::shown);
        return found == rows_.end() ? -1 : int(found - rows_.begin());
    }
    int rowOf(const std::string& entryName) const {
        const auto found = std::ranges::find(rows_, entryName, [](const Row& row) { return row.entry.name; });
        return found == rows_.end() ? -1 : int(found - rows_.begin());
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns; }

    QVariant data(const QModelIndex& index, int role) const override {
        const Row& row = rows_.at(std::size_t(index.row()));
        if (role == Qt::DecorationRole && index.column() == name)
            return symbolIcon(row.entry.isFolder ? "folder" : "waveform");
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case name:
            return row.shown;
        case size:
            return row.entry.isFolder ? QString() : QLocale().formattedDataSize(row.entry.size);
        case modified:
            return QLocale().toString(modifiedAt(row.entry), QLocale::ShortFormat);
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const std::array<UiText, columns> titles{"名称", "大小", "修改日期"};
        return titles.at(std::size_t(section));
    }

    // Keeps the rows chosen where they are, as the view's selection holds them.
    void sort(int column, Qt::SortOrder order) override {
        Q_EMIT layoutAboutToBeChanged();
        const QModelIndexList before = persistentIndexList();
        std::vector<std::string> names;
        for (const QModelIndex& index : before)
            names.push_back(entry(index).name);
        column_ = Column(column);
        order_ = order;
        arrange();
        QModelIndexList after;
        for (std::size_t kept = 0; kept < names.size(); ++kept)
            after << index(rowOf(names[kept]), before[qsizetype(kept)].column());
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged();
    }

private:
    struct Row {
        AudioImportEntry entry;
        QString shown;
    };

    static QDateTime modifiedAt(const AudioImportEntry& entry) {
        const auto time = std::chrono::file_clock::to_sys(entry.modified);
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
    }

    bool before(const Row& a, const Row& b) const {
        switch (column_) {
        case size:
            return a.entry.size < b.entry.size;
        case modified:
            return a.entry.modified < b.entry.modified;
        default:
            return collator_.compare(a.shown, b.shown) < 0;
        }
    }

    void arrange() {
        std::ranges::stable_sort(rows_, [this](const Row& a, const Row& b) {
            if (a.entry.isFolder != b.entry.isFolder)
                return a.entry.isFolder;
            return order_ == Qt::AscendingOrder ? before(a, b) : before(b, a);
        });
    }

    std::vector<Row> rows_;
    Column column_ = name;
    Qt::SortOrder order_ = Qt::AscendingOrder;
    // Numbers in names in the order of their values, as a file manager lists them. A sort key would not do that.
    QCollator collator_ = [] {
        QCollator collator;
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        return collator;
    }();
};

namespace {

// The folder that the last dialog showed, where the next one opens, for as long as the program runs.
std::filesystem::path& lastFolder() {
    static std::filesystem::path folder;
    return folder;
}

std::filesystem::path currentFolder() {
    std::error_code unknown;
    return std::filesystem::current_path(unknown);
}

// `"one" "two"` gives each name between the quotes; anything else is one name.
QStringList typedNames(const QString& typed) {
    if (!typed.contains('"'))
        return {typed};
    QStringList names;
    const auto pieces = typed.split('"');
    for (qsizetype index = 1; index < pieces.size(); index += 2)
        names << pieces[index];
    return names;
}

// As the list writes what is chosen in it into the name field.
QString quotedNames(const QStringList& names) {
    if (names.size() < 2)
        return names.value(0);
    QStringList quoted;
    for (const QString& name : names)
        quoted << '"' + name + '"';
    return quoted.join(' ');
}

std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    path = path.lexically_normal();
    if (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    return path;
}

} // namespace

// Offers the folders and the audio files that what is typed may name, in the folder shown or along a path, as Qt's
// file dialog does. The folder shown gives its own listing; another is listed by a reader of the completer's own, away
// from the window's thread, so that a path typed into a mount that never answers holds up neither the window nor the
// dialog's end. A name that is not UTF-8 cannot be typed, and is not offered; the list shows it.
class NameCompleter : public QCompleter {
public:
    explicit NameCompleter(QObject* parent) : QCompleter(parent), names_(new QStringListModel(this)) {
        setModel(names_);
        setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    }

    // The folder shown, once it is listed; names typed in it are offered from its entries.
    void setFolder(const std::filesystem::path& folder, const std::vector<AudioImportEntry>& entries) {
        shown_ = folder;
        shownEntries_ = entries;
        offered_.reset();
        follow(typed());
    }

    // Offers the names of the folder that `typed` names up to its last separator.
    void follow(const QString& typed) {
        if (typed.contains('"'))
            return;
        const QString leading = typed.left(typed.lastIndexOf('/') + 1);
        if (leading == offered_)
            return;
        offered_ = leading;
        if (const auto folder = folderOf(leading); folder != shown_) {
            names_->setStringList({});
            reader_.read(folder, [this, leading](std::optional<std::vector<AudioImportEntry>> entries) {
                if (entries && leading == offered_)
                    offer(leading, *entries);
            });
        } else {
            offer(leading, shownEntries_);
        }
    }

private:
    QString typed() const {
        const auto* field = qobject_cast<const QLineEdit*>(widget());
        return field ? field->text() : QString();
    }

    std::filesystem::path folderOf(const QString& leading) const {
        const auto typed = std::filesystem::path(QFile::encodeName(leading).toStdString());
        return withoutTrailingSeparator(typed.is_absolute() ? typed : shown_ / typed);
    }

    // Shows the names at once where the field is still being typed in.
    void offer(const QString& leading, const std::vector<AudioImportEntry>& entries) {
        QStringList names;
        names.reserve(qsizetype(entries.size()));
        for (const AudioImportEntry& entry : entries)
            if (const QString name = QString::fromStdString(entry.name); name.toStdString() == entry.name)
                names << leading + name;
        names.sort(Qt::CaseInsensitive);
        names_->setStringList(names);
        if (const QString now = typed(); !now.isEmpty() && now.startsWith(leading) && widget()->hasFocus()) {
            setCompletionPrefix(now);
            complete();
        }
    }

    QStringListModel* names_;
    AudioImportFolderReader reader_;
    std::filesystem::path shown_;
    std::vector<AudioImportEntry> shownEntries_;
    // What the names offered begin with.
    std::optional<QString> offered_;
};

AudioFileDialog::AudioFileDialog(QWidget* parent, Import import)
    : Sheet(parent, 820, 520),
      import_(std::move(import)),
      files_(new AudioFileList(this)),
      view_(new QTreeView),
      location_(caption()->lines(1)),
      name_(new TextField("文件名")),
      back_(new IconButton("chevron.left", "后退", [this] { goBack(); })),
      completer_(new NameCompleter(this)),
      watcher_(new QFileSystemWatcher(this)) {
    setWindowTitle("选择音频文件");
    view_->setAccessibleName("文件");
    view_->setModel(files_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSortingEnabled(true);
    view_->sortByColumn(AudioFileList::name, Qt::AscendingOrder);
    view_->header()->setSectionResizeMode(AudioFileList::name, QHeaderView::Stretch);
    view_->header()->setStretchLastSection(false);
    view_->setColumnWidth(AudioFileList::size, 100);
    view_->setColumnWidth(AudioFileList::modified, 160);
    connect(view_, &QAbstractItemView::activated, this, &AudioFileDialog::activate);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AudioFileDialog::showSelection);
    // Return opens what the list has at its cursor, rather than also pressing 导入 behind it.
    onEvent(view_, [this](QEvent& event) {
        if (event.type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent&>(event).key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            activate(view_->currentIndex());
            return true;
        }
        if (key == Qt::Key_Backspace) {
            openFolder(folder_.parent_path());
            return true;
        }
        return false;
    });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &AudioFileDialog::reload);

    name_->setObjectName("fileNameEdit");
    name_->setCompleter(completer_);
    connect(name_, &QLineEdit::textEdited, completer_, &NameCompleter::follow);
    // Return goes to the field itself, also while the completions are shown, whose list would otherwise only close.
    name_->onKey(Qt::Key_Return, [this] {
        importChosen();
        return true;
    });
    // Only audio is listed; the name field takes any file, and the import names those that it refuses.
    auto* kinds = new Picker("文件类型", {"音频文件"}, [](int) {});
    auto* accept = defaultButton("导入", [this] { importChosen(); });
    connect(name_, &QLineEdit::textChanged, accept,
            [accept](const QString& text) { accept->setEnabled(!text.trimmed().isEmpty()); });
    accept->setEnabled(false);
    auto* up = new IconButton("arrow.up", "上一级文件夹", [this] { openFolder(folder_.parent_path()); });
    auto* home =
        new IconButton("house", "主文件夹", [this] { openFolder(QFile::encodeName(QDir::homePath()).toStdString()); });
    setLayout(column(12,
                     {sheetTitle("选择音频文件"), row(8, {back_, up, home, grow(location_)}), grow(view_),
                      row(8, {grow(name_), kinds}), row(8, {stretch, cancelButton(), accept})},
                     sheetPadding));
    for (const auto& start : {lastFolder(), currentFolder(), std::filesystem::path("/")})
        if (!start.empty() && setFolder(start))
            break;
    name_->setFocus();
}

bool AudioFileDialog::setFolder(const std::filesystem::path& folder) {
    const auto left = folder_;
    if (!showFolder(folder))
        return false;
    if (!left.empty() && left != folder_)
        visited_.push_back(left);
    back_->setEnabled(!visited_.empty());
    return true;
}

// For the user's own steps, which say so where a folder cannot be read.
void AudioFileDialog::openFolder(const std::filesystem::path& folder) {
    if (!setFolder(folder))
        QApplication::beep();
}

// Back to the folder shown before, past any that can no longer be read.
void AudioFileDialog::goBack() {
    while (!visited_.empty()) {
        const auto previous = std::move(visited_.back());
        visited_.pop_back();
        if (showFolder(previous))
            break;
    }
    back_->setEnabled(!visited_.empty());
}

// Shows the folder at once, empty until it is listed.
bool AudioFileDialog::showFolder(const std::filesystem::path& folder) {
    const auto shown = withoutTrailingSeparator(std::filesystem::absolute(folder));
    if (!isImportFolder(shown))
        return false;
    if (!watcher_->directories().isEmpty())
        watcher_->removePaths(watcher_->directories());
    folder_ = shown;
    listing_ = true;
    files_->assign({});
    location_->setText(UiText(shown.native()));
    // Names that the list wrote stand for files of the folder left.
    if (!listed_.isEmpty() && name_->text() == listed_)
        name_->clear();
    listed_.clear();
    listedFiles_.clear();
    reader_.read(shown, [this](auto entries) { showListing(std::move(entries)); });
    return true;
}

// The watcher, the completions and the next dialog follow the folder once it has answered, so that a folder that
// never does is not asked again by them.
void AudioFileDialog::showListing(std::optional<std::vector<AudioImportEntry>> entries) {
    listing_ = false;
    if (!entries) {
        QApplication::beep();
        if (!visited_.empty())
            goBack();
        else if (folder_ != folder_.root_path())
            showFolder(folder_.root_path());
        return;
    }
    watcher_->addPath(QFile::decodeName(folder_.native().c_str()));
    lastFolder() = folder_;
    completer_->setFolder(folder_, *entries);
    files_->assign(std::move(*entries));
    view_->scrollToTop();
}

// Another program may add, rename or remove files while the dialog is open. While the folder is still being listed,
// that listing comes later than the change.
void AudioFileDialog::reload() {
    if (!listing_)
        reader_.read(folder_, [this](auto entries) { showReloaded(std::move(entries)); });
}

void AudioFileDialog::showReloaded(std::optional<std::vector<AudioImportEntry>> entries) {
    std::vector<std::string> chosen;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        chosen.push_back(files_->entry(index).name);
    const QSignalBlocker quiet(view_->selectionModel());
    // Where the folder went away, what it held is no longer there to choose.
    completer_->setFolder(folder_, entries.value_or(std::vector<AudioImportEntry>{}));
    files_->assign(std::move(entries).value_or(std::vector<AudioImportEntry>{}));
    for (const std::string& name : chosen)
        if (const int row = files_->rowOf(name); row >= 0)
            view_->selectionModel()->select(files_->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Writes the names of the files chosen in the list into the name field, unless the user is typing there.
void AudioFileDialog::showSelection() {
    QStringList names;
    std::vector<std::filesystem::path> files;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        if (const AudioImportEntry& entry = files_->entry(index); !entry.isFolder) {
            names << UiText(entry.name);
            files.push_back(folder_ / entry.name);
        }
    if (names.isEmpty() || name_->hasFocus())
        return;
    listed_ = quotedNames(names);
    listedFiles_ = std::move(files);
    name_->setText(listed_);
}

void AudioFileDialog::activate(const QModelIndex& index) {
    if (!index.isValid())
        return;
    if (const AudioImportEntry& entry = files_->entry(index); entry.isFolder)
        openFolder(folder_ / entry.name);
    else
        importChosen();
}

std::vector<std::filesystem::path> AudioFileDialog::chosenFiles() const {
    const QString typed = name_->text();
    if (typed == listed_)
        return listedFiles_;
    std::vector<std::filesystem::path> files;
    for (const QString& name : typedNames(typed))
        if (!name.trimmed().isEmpty())
            files.push_back(pathOf(name));
    return files;
}

// A name typed, or copied from the list, as the file that it names. One shown with a replacement character is found by
// what the list shows; ~ stands for the home folder, as in a shell.
std::filesystem::path AudioFileDialog::pathOf(const QString& typed) const {
    if (const int row = files_->rowShowing(typed); row >= 0)
        return folder_ / files_->entry(files_->index(row, 0)).name;
    QString expanded = typed;
    if (typed == "~" || typed.startsWith("~/"))
        expanded = QDir::homePath() + typed.mid(1);
    return (folder_ / QFile::encodeName(expanded).toStdString()).lexically_normal();
}

// A folder among the names is opened, as the list opens one, and the field is cleared for the names in it.
void AudioFileDialog::importChosen() {
    auto files = chosenFiles();
    if (files.empty())
        return;
    for (const auto& file : files)
        if (isImportFolder(file)) {
            if (setFolder(file)) {
                name_->clear();
                completer_->popup()->hide();
            } else {
                QApplication::beep();
            }
            return;
        }
    dismiss();
    import_(std::move(files));
}

} // namespace orvane
