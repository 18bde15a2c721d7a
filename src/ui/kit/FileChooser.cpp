#include "ui/kit/FileChooser.h"

#include "app/FailureCause.h"
#include "app/desktop/DesktopFileChooser.h"
#include "base/Date.h"
#include "base/FileName.h"
#include "base/Text.h"
#include "core/library/ByteCount.h"
#include "ui/kit/Kit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCollator>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>
#include <QStringListModel>
#include <QTimer>
#include <QTreeView>

#include <map>

namespace orvane {

namespace {

constexpr auto waitingTickInterval = std::chrono::milliseconds(100);

} // namespace

// The entries of the folder shown, folders first, in the order of the column that the view sorts by.
class FolderEntryList : public QAbstractTableModel {
public:
    enum Column { name, size, modified, columns };

    using QAbstractTableModel::QAbstractTableModel;

    void assign(std::vector<FolderEntry> entries) {
        beginResetModel();
        rows_.clear();
        rows_.reserve(entries.size());
        for (FolderEntry& entry : entries) {
            UiText shown(entry.name);
            rows_.push_back({std::move(entry), std::move(shown)});
        }
        arrange();
        endResetModel();
    }
    const FolderEntry& entry(const QModelIndex& index) const { return rows_.at(std::size_t(index.row())).entry; }
    // Whether `entries` are the rows shown, in any order.
    bool holds(const std::vector<FolderEntry>& entries) const {
        if (entries.size() != rows_.size())
            return false;
        std::map<std::string_view, const FolderEntry*> shown;
        for (const Row& row : rows_)
            shown.emplace(row.entry.name, &row.entry);
        return std::ranges::all_of(entries, [&](const FolderEntry& entry) {
            const auto found = shown.find(entry.name);
            return found != shown.end() && found->second->isFolder == entry.isFolder &&
                   found->second->size == entry.size && found->second->modified == entry.modified;
        });
    }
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
        // The cell that shows a file's size tells a reader of the screen that the row is a folder.
        if (role == Qt::AccessibleTextRole && index.column() == size && row.entry.isFolder)
            return QString(UiText("文件夹"));
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case name:
            return row.shown;
        case size:
            return row.entry.isFolder ? QString() : QString::fromStdString(formatByteCount(row.entry.size));
        case modified:
            return row.entry.modified
                       ? QString::fromStdString(formatDate(modifiedAt(*row.entry.modified), "y年M月d日 HH:mm"))
                       : QString();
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
        FolderEntry entry;
        QString shown;
    };

    static Date modifiedAt(std::filesystem::file_time_type modified) {
        const auto time = std::chrono::file_clock::to_sys(modified);
        return {std::chrono::duration<double>(time.time_since_epoch()).count()};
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

using Mode = FileChooserOptions::Mode;

// The folder that the last chooser showed, where the next one opens, for as long as the program runs.
std::filesystem::path& lastFolder() {
    static std::filesystem::path folder;
    return folder;
}

// The folders that the choosers showed last, the latest first.
std::vector<std::filesystem::path>& recentFolders() {
    static std::vector<std::filesystem::path> folders;
    return folders;
}

void rememberFolder(const std::filesystem::path& folder) {
    constexpr std::size_t kept = 5;
    auto& folders = recentFolders();
    std::erase(folders, folder);
    folders.insert(folders.begin(), folder);
    if (folders.size() > kept)
        folders.resize(kept);
}

// The last `depth` folders of the path above `folder`, or all of it: 录音/out gives 录音 at depth 1.
std::string parentsOf(const std::filesystem::path& folder, std::size_t depth) {
    const auto parent = folder.parent_path();
    std::vector<std::filesystem::path> names(parent.begin(), parent.end());
    if (depth >= names.size())
        return parent.native();
    std::filesystem::path tail;
    for (auto name = names.end() - std::ptrdiff_t(depth); name != names.end(); ++name)
        tail /= *name;
    return tail.native();
}

// What each place is shown as: its folder's name, and where other places have that name too, as much of the path above
// it as tells it apart from them: out（甲）and out（乙）.
std::vector<std::string> placeNames(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> names;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().native();
        std::vector<const std::filesystem::path*> alike;
        for (const auto& other : folders)
            if (&other != &folder && other.filename() == folder.filename())
                alike.push_back(&other);
        if (alike.empty()) {
            names.push_back(name);
            continue;
        }
        const auto parent = folder.parent_path();
        const auto depth = std::distance(parent.begin(), parent.end());
        std::size_t shown = 1;
        while (shown < std::size_t(depth) &&
               std::ranges::any_of(
                   alike, [&](const auto* other) { return parentsOf(*other, shown) == parentsOf(folder, shown); }))
            ++shown;
        names.push_back(fmt::format("{}（{}）", name, parentsOf(folder, shown)));
    }
    return names;
}

std::filesystem::path homeFolder() {
    return QFile::encodeName(QDir::homePath()).toStdString();
}

std::filesystem::path currentFolder() {
    std::error_code unknown;
    return std::filesystem::current_path(unknown);
}

// Each name between quotes, and each word outside them: `"one" two "three four"` gives three names.
QStringList quotedNames(const QString& typed) {
    QStringList names;
    bool quoted = false;
    QString name;
    const auto end = [&] {
        if (!name.trimmed().isEmpty())
            names << (quoted ? name : name.trimmed());
        name.clear();
    };
    for (const QChar character : typed) {
        if (character == '"') {
            end();
            quoted = !quoted;
        } else if (!quoted && character.isSpace()) {
            end();
        } else {
            name += character;
        }
    }
    end();
    return names;
}

// As the list writes what is chosen in it into the name field.
QString listedNames(const QStringList& names) {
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

// `name` as a file of `type`, as it is saved: with its extension in place of that of another type offered.
std::string nameOfType(std::string_view name, const FileChooserOptions& options, std::size_t type) {
    std::vector<std::string_view> extensions;
    for (const auto& offered : options.types)
        extensions.push_back(offered.extension);
    return nameInForm(name, options.types.at(type).extension, extensions);
}

QString withExtension(const QString& name, const FileChooserOptions& options, std::size_t type) {
    return QString::fromStdString(nameOfType(name.toStdString(), options, type));
}

} // namespace

// Offers the folders and the files that what is typed may name, in the folder shown or along a path, as Qt's file
// dialog does. The folder shown gives its own listing; another is listed by a reader of the completer's own, away from
// the window's thread, so that a path typed into a mount that never answers holds up neither the window nor the
// chooser's end. A name that is not UTF-8 cannot be typed, and is not offered; the list shows it.
class NameCompleter : public QCompleter {
public:
    explicit NameCompleter(QObject* parent) : QCompleter(parent), names_(new QStringListModel(this)) {
        setModel(names_);
        setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    }

    // The folder shown, once it is listed; names typed in it are offered from its entries.
    void setFolder(const std::filesystem::path& folder, FileKinds kinds, const std::vector<FolderEntry>& entries) {
        shown_ = folder;
        kinds_ = std::move(kinds);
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
            reader_.read(folder, kinds_, [this, leading](FolderListing entries) {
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
    void offer(const QString& leading, const std::vector<FolderEntry>& entries) {
        QStringList names;
        names.reserve(qsizetype(entries.size()));
        for (const FolderEntry& entry : entries)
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
    FolderReader reader_;
    std::filesystem::path shown_;
    FileKinds kinds_;
    std::vector<FolderEntry> shownEntries_;
    // What the names offered begin with.
    std::optional<QString> offered_;
};

// What the name field holds: the text as one name, and where it has quotes, the names that they set apart. Which of
// the two it means is told by what is there.
struct FileChooser::Typed {
    QString text;
    std::filesystem::path whole;
    std::vector<std::filesystem::path> names;
    // A name to save as, as the file of the type picked that it is written as: the one that is asked about.
    std::filesystem::path saved;
};

// What a path named, as looked at away from the window's thread.
struct FileChooser::Found {
    std::filesystem::file_type type = std::filesystem::file_type::not_found;
    // Why it could not be looked at, where it could not: none is not there, nor anything else.
    std::error_code error;

    bool isFolder() const { return type == std::filesystem::file_type::directory; }
    bool isThere() const { return !isUnknown() && type != std::filesystem::file_type::not_found; }
    bool isUnknown() const { return type == std::filesystem::file_type::none; }
};

FileChooser::FileChooser(QWidget* parent, FileChooserOptions options, Chosen chosen)
    : Sheet(parent, 960, 540),
      options_(std::move(options)),
      chosen_(std::move(chosen)),
      files_(new FolderEntryList(this)),
      view_(new QTreeView),
      location_(caption()->lines(1)),
      problem_(new Label({}, type::callout, tone::danger)),
      places_(new QListWidget),
      name_(new TextField(options_.mode == Mode::save ? "文件名称" : "文件名")),
      back_(new IconButton("chevron.left", "后退", [this] { goBack(); })),
      completer_(new NameCompleter(this)),
      watch_([this] { reload(); }, [this] { reload(); }),
      waiting_(new Label({}, type::callout, tone::secondaryInk)),
      waitingTick_(new QTimer(this)) {
    setWindowTitle(options_.title);
    waitingTick_->setInterval(waitingTickInterval);
    connect(waitingTick_, &QTimer::timeout, this, [this] { showWaiting(); });
    // The title comes first among the children, where the screen reader begins.
    auto* title = sheetTitle(options_.title);
    title->setParent(this);
    view_->setAccessibleName("文件");
    view_->setModel(files_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(options_.mode == Mode::openFiles ? QAbstractItemView::ExtendedSelection
                                                             : QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSortingEnabled(true);
    view_->sortByColumn(FolderEntryList::name, Qt::AscendingOrder);
    view_->header()->setSectionResizeMode(FolderEntryList::name, QHeaderView::Stretch);
    view_->header()->setStretchLastSection(false);
    view_->setColumnWidth(FolderEntryList::size, 100);
    view_->setColumnWidth(FolderEntryList::modified, 160);
    connect(view_, &QAbstractItemView::activated, this, &FileChooser::activate);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileChooser::showSelection);
    // Return acts in the list itself, rather than also pressing the button behind it.
    onEvent(view_, [this](QEvent& event) {
        if (event.type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent&>(event).key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pressReturnInList();
            return true;
        }
        if (key == Qt::Key_Backspace) {
            openFolder(folder_.parent_path());
            return true;
        }
        return false;
    });

    name_->setObjectName("fileNameEdit");
    name_->setCompleter(completer_);
    connect(name_, &QLineEdit::textEdited, completer_, &NameCompleter::follow);
    // Return goes to the field itself, also while the completions are shown, whose list would otherwise only close.
    name_->onKey(Qt::Key_Return, [this] {
        accept();
        return true;
    });
    std::vector<UiText> types;
    for (const auto& type : options_.types)
        types.push_back(type.title);
    types_ = new Picker(options_.mode == Mode::save ? "格式" : "文件类型", types, [this](int type) { pickType(type); });
    types_->setObjectName("fileTypeCombo");
    auto* accept = defaultButton(options_.accept, [this] { this->accept(); });
    // A folder is chosen also with nothing typed: the one shown.
    if (options_.mode != Mode::openFolder) {
        connect(name_, &QLineEdit::textChanged, accept,
                [accept](const QString& text) { accept->setEnabled(!text.trimmed().isEmpty()); });
        accept->setEnabled(false);
    }
    auto* up = new IconButton("arrow.up", "上一级文件夹", [this] { openFolder(folder_.parent_path()); });
    auto* home = new IconButton("house", "主文件夹", [this] { openFolder(homeFolder()); });
    places_->setAccessibleName("位置");
    places_->setFixedWidth(180);
    connect(places_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { openFolder(item->data(Qt::UserRole).toByteArray().toStdString()); });
    connect(places_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { openFolder(item->data(Qt::UserRole).toByteArray().toStdString()); });
    showPlaces({});
    // The table of mounts is read away from the window's thread too; no device is looked at.
    devices_.look([] { return mountedDevices(); },
                  [this](std::vector<std::filesystem::path> devices) { showPlaces(devices); });
    const auto shortcut = [this](const char* keys, std::function<void()> action) {
        auto* key = new QShortcut(QKeySequence(keys), this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, std::move(action));
    };
    shortcut("Ctrl+H", [this] { showHidden(!hidden_); });
    shortcut("Alt+Left", [this] { goBack(); });
    shortcut("Alt+Up", [this] { openFolder(folder_.parent_path()); });
    setLayout(column(12,
                     {title, row(8, {back_, up, home, grow(location_)}), problem_, waiting_,
                      grow(row(8, {places_, grow(view_)})), row(8, {grow(name_), types_}),
                      row(8, {stretch, cancelButton(), accept})},
                     sheetPadding));
    problem_->hide();
    waiting_->hide();
    if (options_.mode == Mode::save)
        name_->setText(options_.suggestedName);
    for (const auto& start : {lastFolder(), currentFolder(), std::filesystem::path("/")})
        if (!start.empty())
            starts_.push_back(start);
    const auto first = starts_.front();
    starts_.erase(starts_.begin());
    setFolder(first);
    name_->setFocus();
}

void FileChooser::setFolder(const std::filesystem::path& folder) {
    problem_->hide();
    const auto left = folder_;
    showFolder(folder);
    if (!left.empty() && left != folder_)
        visited_.push_back(left);
    back_->setEnabled(!visited_.empty());
}

// For the user's own steps.
void FileChooser::openFolder(const std::filesystem::path& folder) {
    starts_.clear();
    setFolder(folder);
}

// Back to the folder shown before; one that can no longer be read says so once it is listed, and goes back again.
void FileChooser::goBack() {
    if (visited_.empty())
        return;
    const auto previous = std::move(visited_.back());
    visited_.pop_back();
    showFolder(previous);
    back_->setEnabled(!visited_.empty());
}

// Shows the folder at once, empty until it is listed.
void FileChooser::showFolder(const std::filesystem::path& folder) {
    const auto shown = withoutTrailingSeparator(std::filesystem::absolute(folder));
    watch_.watch(shown);
    folder_ = shown;
    listing_ = true;
    listAgain_ = false;
    files_->assign({});
    location_->setText(UiText(shown.native()));
    // Names that the list wrote stand for files of the folder left.
    if (!listed_.isEmpty() && name_->text() == listed_)
        name_->clear();
    listed_.clear();
    listedPaths_.clear();
    // The sizes and times of entries that were slow to answer come after their names.
    reader_.read(
        shown, options_.types.at(type_).kinds,
        [this](FolderListing listing) {
            if (listing_)
                showListing(listing);
            else
                showReloaded(std::move(listing));
        },
        hidden_);
    followWaiting(true);
}

// Home, the last folders shown and the devices mounted, each opened by a click.
void FileChooser::showPlaces(const std::vector<std::filesystem::path>& devices) {
    mounted_ = devices;
    places_->clear();
    const auto home = homeFolder();
    std::vector<std::pair<std::filesystem::path, const char*>> places;
    for (const auto& folder : recentFolders())
        if (folder != home && folder.has_filename())
            places.emplace_back(folder, "clock");
    for (const auto& device : mounted_)
        places.emplace_back(device, "externaldrive");
    const auto add = [this](const UiText& shown, const std::filesystem::path& folder, const char* symbol) {
        auto* item = new QListWidgetItem(symbolIcon(symbol), shown, places_);
        item->setData(Qt::UserRole, QByteArray::fromStdString(folder.native()));
        item->setToolTip(UiText(folder.native()));
    };
    add("主文件夹", home, "house");
    std::vector<std::filesystem::path> folders;
    for (const auto& [folder, symbol] : places)
        folders.push_back(folder);
    const auto names = placeNames(folders);
    for (std::size_t place = 0; place < places.size(); ++place)
        add(UiText(names[place]), places[place].first, places[place].second);
}

// The folder shown is listed again with its hidden entries, or without them.
void FileChooser::showHidden(bool hidden) {
    hidden_ = hidden;
    showFolder(folder_);
}

// The completions and the next chooser follow the folder once it has answered, so that a folder that never does is
// not asked again by them. One that cannot be listed is left for the one shown before, and the chooser says why.
void FileChooser::showListing(const FolderListing& listing) {
    listing_ = false;
    followWaiting();
    if (!listing) {
        if (!starts_.empty()) {
            const auto next = starts_.front();
            starts_.erase(starts_.begin());
            return showFolder(next);
        }
        QApplication::beep();
        showProblem(listing.error());
        if (!visited_.empty())
            goBack();
        else if (folder_ != folder_.root_path())
            showFolder(folder_.root_path());
        return;
    }
    starts_.clear();
    lastFolder() = folder_;
    rememberFolder(folder_);
    completer_->setFolder(folder_, options_.types.at(type_).kinds, *listing);
    files_->assign(*listing);
    view_->scrollToTop();
    if (std::exchange(listAgain_, false))
        reload();
}

// Stays until another folder is opened, so that the user reads it beside the folder gone back to.
void FileChooser::showProblem(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        problem_->showText("没有权限打开此文件夹");
    else if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        problem_->showText("此文件夹已不存在");
    else
        problem_->showText("无法打开此文件夹");
}

void FileChooser::followWaiting(bool again) {
    if (!listing_ && !looking_) {
        waitingTick_->stop();
        waitingSince_.reset();
        waiting_->hide();
        return;
    }
    if (again || !waitingSince_) {
        waitingSince_ = std::chrono::steady_clock::now();
        waiting_->hide();
    }
    waitingTick_->start();
}

void FileChooser::showWaiting() {
    if (!waitingSince_)
        return;
    const auto waited = std::chrono::steady_clock::now() - *waitingSince_;
    if (waited >= placeUnansweredAfter)
        waiting_->showText("此位置没有响应");
    else if (waited >= lookShownAfter)
        waiting_->showText(looking_ ? "正在查找…" : "正在读取此文件夹…");
}

// Another program may add, rename or remove files while the chooser is open, also before its watch has begun and
// while the folder is being listed, which may have read past the change: the folder is then listed again once it has
// been listed.
void FileChooser::reload() {
    if (listing_) {
        listAgain_ = true;
        return;
    }
    reader_.read(
        folder_, options_.types.at(type_).kinds, [this](FolderListing listing) { showReloaded(std::move(listing)); },
        hidden_);
}

// The rows chosen and the one at the cursor stay where they are.
void FileChooser::showReloaded(FolderListing listing) {
    if (listing && files_->holds(*listing))
        return;
    std::vector<std::string> chosen;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        chosen.push_back(files_->entry(index).name);
    const QModelIndex cursor = view_->currentIndex();
    const std::optional<std::string> current =
        cursor.isValid() ? std::optional(files_->entry(cursor).name) : std::nullopt;
    const QSignalBlocker quiet(view_->selectionModel());
    // Where the folder went away, what it held is no longer there to choose, and the chooser says so.
    if (!listing)
        showProblem(listing.error());
    const auto entries = std::move(listing).value_or(std::vector<FolderEntry>{});
    completer_->setFolder(folder_, options_.types.at(type_).kinds, entries);
    files_->assign(entries);
    if (current)
        if (const int row = files_->rowOf(*current); row >= 0)
            view_->selectionModel()->setCurrentIndex(files_->index(row, 0), QItemSelectionModel::NoUpdate);
    for (const std::string& name : chosen)
        if (const int row = files_->rowOf(name); row >= 0)
            view_->selectionModel()->select(files_->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Writes the names of the files chosen in the list into the name field, unless the user is typing there; a folder to
// choose is written too.
void FileChooser::showSelection() {
    QStringList names;
    std::vector<std::filesystem::path> paths;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        if (const FolderEntry& entry = files_->entry(index); entry.isFolder == (options_.mode == Mode::openFolder)) {
            names << UiText(entry.name);
            paths.push_back(folder_ / entry.name);
        }
    if (names.isEmpty() || name_->hasFocus())
        return;
    listed_ = listedNames(names);
    listedPaths_ = std::move(paths);
    name_->setText(listed_);
}

// The list shows the files of the type picked; a name to save as takes its extension.
void FileChooser::pickType(int type) {
    if (type < 0 || std::size_t(type) == type_)
        return;
    type_ = std::size_t(type);
    if (options_.mode == Mode::save && !name_->text().isEmpty())
        name_->setText(withExtension(name_->text(), options_, type_));
    showFolder(folder_);
}

void FileChooser::activate(const QModelIndex& index) {
    if (!index.isValid())
        return;
    if (const FolderEntry& entry = files_->entry(index); entry.isFolder)
        openFolder(folder_ / entry.name);
    else
        accept();
}

// What is chosen is taken, as the button does; only a folder alone at the cursor is opened.
void FileChooser::pressReturnInList() {
    const QModelIndex current = view_->currentIndex();
    const auto selected = view_->selectionModel()->selectedRows();
    const bool alone = selected.isEmpty() || (selected.size() == 1 && selected.front().row() == current.row());
    if (current.isValid() && alone && files_->entry(current).isFolder)
        openFolder(folder_ / files_->entry(current).name);
    else if (!name_->text().trimmed().isEmpty() || options_.mode == Mode::openFolder)
        accept();
}

FileChooser::Typed FileChooser::typed() const {
    Typed typed{.text = name_->text()};
    if (typed.text.trimmed().isEmpty())
        return typed;
    typed.whole = pathOf(typed.text);
    if (options_.mode == Mode::save)
        typed.saved = typed.whole.has_filename()
                          ? typed.whole.parent_path() / nameOfType(typed.whole.filename().native(), options_, type_)
                          : typed.whole;
    if (options_.mode == Mode::openFiles && typed.text.contains('"'))
        for (const QString& name : quotedNames(typed.text))
            typed.names.push_back(pathOf(name));
    return typed;
}

// A name typed, or copied from the list, as the path that it names. One shown with a replacement character is found by
// what the list shows; ~ stands for the home folder, as in a shell.
std::filesystem::path FileChooser::pathOf(const QString& typed) const {
    if (const int row = files_->rowShowing(typed); row >= 0)
        return folder_ / files_->entry(files_->index(row, 0)).name;
    QString expanded = typed;
    if (typed == "~" || typed.startsWith("~/"))
        expanded = QDir::homePath() + typed.mid(1);
    return (folder_ / QFile::encodeName(expanded).toStdString()).lexically_normal();
}

// What the names in the field stand for is looked at away from the window's thread, and acted on unless the user has
// typed, picked or opened something else meanwhile.
void FileChooser::accept() {
    if (options_.mode == Mode::openFolder && name_->text().trimmed().isEmpty())
        return finish({folder_});
    // A file to save over is looked at as a name typed is, and asked about.
    if (options_.mode != Mode::save && name_->text() == listed_ && !listedPaths_.empty())
        return finish(listedPaths_);
    auto typed = this->typed();
    if (typed.text.trimmed().isEmpty())
        return;
    std::vector<std::filesystem::path> paths{typed.whole};
    paths.insert(paths.end(), typed.names.begin(), typed.names.end());
    if (options_.mode == Mode::save)
        paths.push_back(typed.saved);
    auto look = [paths] {
        std::vector<Found> found;
        for (const auto& path : paths) {
            std::error_code unknown;
            const auto type = std::filesystem::status(path, unknown).type();
            found.push_back({type, type == std::filesystem::file_type::none ? unknown : std::error_code()});
        }
        return found;
    };
    // Return closes the completions, which would otherwise hold the keys while the names are looked at.
    completer_->popup()->hide();
    looking_ = true;
    followWaiting(true);
    looks_.look(std::move(look), [this, typed = std::move(typed), shown = folder_](std::vector<Found> found) {
        looking_ = false;
        followWaiting();
        if (name_->text() == typed.text && folder_ == shown)
            act(typed, found);
    });
}

void FileChooser::act(const Typed& typed, const std::vector<Found>& found) {
    // The text is one name where that is there, or where it sets no names apart; else each name that it quotes.
    const bool whole = found.front().isThere() || typed.names.empty();
    std::vector<std::filesystem::path> paths;
    std::vector<Found> kinds;
    if (whole) {
        paths = {typed.whole};
        kinds = {found.front()};
    } else {
        paths = typed.names;
        kinds.assign(found.begin() + 1, found.end());
    }
    // A folder alone is opened, and the field is cleared for the names in it, or given back the name to save as.
    if (paths.size() == 1 && kinds.front().isFolder()) {
        openFolder(paths.front());
        name_->setText(options_.mode == Mode::save ? withExtension(options_.suggestedName, options_, type_) : "");
        completer_->popup()->hide();
        return;
    }
    if (options_.mode == Mode::save) {
        paths = {typed.saved};
        kinds = {found.back()};
    }
    // Nothing is done with a name that could not be looked at, nor asked about it.
    for (std::size_t index = 0; index < paths.size(); ++index)
        if (kinds[index].isUnknown())
            return showUnknown(paths[index], kinds[index].error);
    if (options_.mode == Mode::openFolder) {
        QApplication::beep();
        return;
    }
    if (options_.mode == Mode::save)
        return kinds.front().isThere() ? askToReplace(paths.front()) : finish(std::move(paths));
    // Among several names a folder is given on, so that the caller names it with its reason.
    finish(std::move(paths));
}

// Stays, as a folder that cannot be shown does, until another folder is opened.
void FileChooser::showUnknown(const std::filesystem::path& path, const std::error_code& error) {
    QApplication::beep();
    const std::string name = UiText(path.filename().native()).toStdString();
    problem_->showText(withCause(fmt::format("无法查看“{}”", name), readCauseTextOf(std::system_error(error))));
}

void FileChooser::askToReplace(std::filesystem::path file) {
    const UiText name(file.filename().native());
    showAlert(this, fmt::format("“{}”已存在，要替换它吗？", name.toStdString()), "替换会覆盖它现在的内容。",
              {{"取消", AlertButton::Role::cancel},
               {"替换", AlertButton::Role::destructive, [this, file] { finish({file}); }}});
}

void FileChooser::finish(std::vector<std::filesystem::path> paths) {
    dismiss();
    chosen_(std::move(paths), type_);
}

FileChooserOptions audioImportChoice() {
    return {
        .mode = FileChooserOptions::Mode::openFiles,
        .title = "选择音频文件",
        .accept = "导入",
        .types = {{.title = "音频文件", .kinds = isAudioFileName, .extension = {}, .patterns = audioFilePatterns()}},
        .suggestedName = {},
    };
}

FileChooser* audioImportChooser(QWidget* parent, std::function<void(std::vector<std::filesystem::path>)> import) {
    return new FileChooser(parent, audioImportChoice(),
                           [import = std::move(import)](std::vector<std::filesystem::path> files, std::size_t) {
                               import(std::move(files));
                           });
}

namespace {

DesktopFileRequest::Kind requestKind(Mode mode) {
    using Kind = DesktopFileRequest::Kind;
    switch (mode) {
    case Mode::openFile:
        return Kind::openFile;
    case Mode::openFiles:
        return Kind::openFiles;
    case Mode::openFolder:
        return Kind::openFolder;
    case Mode::save:
        return Kind::save;
    }
    std::unreachable();
}

// The request, and the type that each of its filters stands for.
struct DesktopRequest {
    DesktopFileRequest request;
    std::vector<std::size_t> types;
};

DesktopRequest desktopRequest(QWidget* parent, const FileChooserOptions& options) {
    DesktopRequest asked{.request = {.kind = requestKind(options.mode),
                                     .title = options.title.toStdString(),
                                     .accept = options.accept.toStdString(),
                                     .filters = {},
                                     .suggestedName = options.suggestedName.toStdString(),
                                     .parentWindow = {}},
                         .types = {}};
    for (std::size_t type = 0; type < options.types.size(); ++type)
        if (const auto& offered = options.types[type]; !offered.patterns.empty()) {
            asked.request.filters.push_back({.title = offered.title.toStdString(), .patterns = offered.patterns});
            asked.types.push_back(type);
        }
    if (QGuiApplication::platformName() == "xcb" && parent && parent->window()->isVisible())
        asked.request.parentWindow = fmt::format("x11:{:x}", parent->window()->winId());
    return asked;
}

std::string extensionOf(const std::filesystem::path& name) {
    const std::string extension = name.extension().string();
    return extension.empty() ? extension : text::lowercased(extension.substr(1));
}

// The type that a name given to the desktop's chooser is saved as: that of the filter picked, unless the user gave the
// name the extension of another type in place of the one offered.
std::size_t typeNamed(const std::filesystem::path& file, const FileChooserOptions& options, std::size_t picked) {
    const std::string extension = extensionOf(file);
    if (options.mode != Mode::save || extension.empty() || options.types.at(picked).extension == extension ||
        extensionOf(options.suggestedName.toStdString()) == extension)
        return picked;
    const auto named = std::ranges::find(options.types, extension, &FileChooserOptions::Type::extension);
    return named == options.types.end() ? picked : std::size_t(named - options.types.begin());
}

// Stands in the window while the desktop's chooser has the request, which it may show late, or never: the user may go
// on with the program's own chooser, or back out. Where the request ends without an answer, it says why.
class DesktopChooserWait : public Sheet {
public:
    DesktopChooserWait(QWidget* parent, Action useOwn) : Sheet(parent, 440) {
        setAccessibleName(UiText("系统的文件选择器"));
        auto* own = defaultButton("使用 Orvane 的文件选择器", std::move(useOwn));
        setLayout(
            column(8, {title_, detail_, gap(12), row(8, {spinner_, stretch, cancelButton(), own})}, sheetPadding));
        detail_->showText("若它没有出现，可以改用 Orvane 的文件选择器。");
        own->setFocus();
    }

    void showFailure(DesktopFileChooser::Failure failure) {
        title_->setText(failure == DesktopFileChooser::Failure::left ? "系统的文件选择器已退出"
                                                                     : "系统的文件选择器未能打开");
        detail_->showText("可以改用 Orvane 的文件选择器。");
        spinner_->hide();
    }

private:
    Label* title_ = new Label("正在打开系统的文件选择器…", {16, QFont::DemiBold});
    Label* detail_ = new Label({}, type::body, tone::secondaryInk);
    Spinner* spinner_ = new Spinner(14);
};

// The program's own chooser where the desktop's was not there to ask, and what stands in the window meanwhile.
constexpr auto ownChooser = "ownChooser";
constexpr auto waitSheet = "waitSheet";

DesktopChooserWait* shownWait(QObject* desktop) {
    const auto wait = desktop->property(waitSheet).value<QPointer<QObject>>();
    return static_cast<DesktopChooserWait*>(wait.data());
}

void dismissWait(QObject* desktop) {
    if (auto* wait = shownWait(desktop))
        wait->dismiss();
}

DesktopChooserWait* showWait(DesktopFileChooser* desktop, QWidget* parent) {
    if (auto* wait = shownWait(desktop))
        return wait;
    const QPointer asked = desktop;
    auto* wait = new DesktopChooserWait(parent, [asked] {
        if (asked)
            asked->useOwn();
    });
    wait->onCancel([asked] {
        if (asked)
            asked->close();
    });
    desktop->setProperty(waitSheet, QVariant::fromValue(QPointer<QObject>(wait)));
    wait->present();
    return wait;
}

} // namespace

QObject* chooseFiles(QWidget* parent, FileChooserOptions options, FileChooser::Chosen chosen,
                     std::function<void()> cancelled) {
    auto [request, types] = desktopRequest(parent, options);
    // The chooser is made after what it answers to, which takes down what stands in the window for it.
    auto asked = std::make_shared<QPointer<DesktopFileChooser>>();
    auto answered = [asked, chosen, cancelled, types, options](std::optional<std::vector<std::filesystem::path>> paths,
                                                               std::size_t filter) {
        if (*asked)
            dismissWait(*asked);
        if (!paths) {
            if (cancelled)
                cancelled();
            return;
        }
        const std::size_t type = typeNamed(paths->front(), options, types.empty() ? 0 : types.at(filter));
        chosen(std::move(*paths), type);
    };
    auto* desktop = new DesktopFileChooser(parent, std::move(request), std::move(answered));
    *asked = desktop;
    auto showOwn = [asked, parent, options = std::move(options), chosen, cancelled]() mutable {
        if (*asked)
            dismissWait(*asked);
        auto* own = new FileChooser(parent, std::move(options), std::move(chosen));
        if (cancelled)
            own->onCancel(std::move(cancelled));
        // It goes with the program's chooser, which closeChooser() then ends.
        if (*asked) {
            (*asked)->setProperty(ownChooser, QVariant::fromValue(QPointer<QObject>(own)));
            (*asked)->setParent(own);
        }
        own->present();
    };
    // A chooser in the desktop's own process never waits on a folder of ours; the program's own does not either.
    desktop->setUnavailable(std::move(showOwn));
    desktop->setAsked([asked, parent] {
        if (*asked)
            showWait(*asked, parent);
    });
    desktop->setFailed([asked, parent](DesktopFileChooser::Failure failure) {
        if (*asked)
            showWait(*asked, parent)->showFailure(failure);
    });
    return desktop;
}

void closeChooser(QObject* chooser) {
    auto* desktop = qobject_cast<DesktopFileChooser*>(chooser);
    if (!desktop)
        return;
    if (auto own = desktop->property(ownChooser).value<QPointer<QObject>>(); own) {
        if (auto* shown = static_cast<FileChooser*>(own.data()); shown->isVisible())
            shown->reject();
        return;
    }
    desktop->close();
}

} // namespace orvane
