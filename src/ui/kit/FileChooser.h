#pragma once

#include "app/library/FolderReader.h"
#include "app/library/FolderWatch.h"
#include "ui/kit/Sheet.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;
class QTimer;
class QTreeView;

namespace orvane {

class FolderEntryList;
class IconButton;
class Label;
class NameCompleter;
class Picker;
class TextField;

struct FileChooserOptions {
    enum class Mode {
        // Any number of files; a folder is opened.
        openFiles,
        // One file; a folder is opened.
        openFile,
        // One folder: the one chosen in the list, or else the one shown. A folder typed is opened.
        openFolder,
        // A name for a file to write, which may be one that is there; a folder typed is opened.
        save,
    };
    struct Type {
        UiText title;
        // The files listed for it beside the folders; none for none.
        FileKinds kinds;
        // What a name saved as this type ends in, without the dot.
        std::string extension;
        // The same files as glob patterns, for the desktop's own chooser.
        std::vector<std::string> patterns;
    };

    Mode mode = Mode::openFiles;
    UiText title;
    UiText accept;
    std::vector<Type> types;
    // The name that the name field offers to save as.
    UiText suggestedName;
};

// Picks files or a folder, or a name to save as. It lists the folders of a folder and the files of the type chosen,
// each by the bytes of its name: Qt's file dialog leaves out every name that is not UTF-8 and gives back what it shows
// as UTF-8, so such a file could be neither seen nor chosen. A name is shown with the replacement character where it
// is not UTF-8, as the title rule writes it, and the caller is given the real path. Several files may be chosen in the
// list, or typed into the name field, quoted or not, also as full paths of other folders and names that the list
// hides. The chooser opens on the folder that the last one showed; its places are the home folder, the last folders
// shown and the devices mounted. Ctrl+H shows the hidden entries, Alt+Left goes back and Alt+Up goes up.
//
// No look at a folder or at a path chosen or typed is made on the window's thread, where a folder slow to answer, as
// on a network mount or a disk that sleeps, would hold up every window: a folder is shown at once and its entries once
// listed, and what a name typed stands for is looked at before the chooser acts on it, unless the user has moved on.
class FileChooser : public Sheet {
public:
    // The paths chosen, in the order given, and the type chosen, once the chooser has ended.
    using Chosen = std::function<void(std::vector<std::filesystem::path>, std::size_t type)>;

    FileChooser(QWidget* parent, FileChooserOptions options, Chosen chosen);

    const std::filesystem::path& folder() const { return folder_; }
    // Shows `folder`, with its entries once they are listed. Where it cannot be listed, the chooser says why and goes
    // back to the folder shown before.
    void setFolder(const std::filesystem::path& folder);
    // Whether a name typed is still being looked at.
    bool isLooking() const { return looking_; }

private:
    struct Typed;
    struct Found;

    void showFolder(const std::filesystem::path& folder);
    void showPlaces(const std::vector<std::filesystem::path>& devices);
    void showHidden(bool hidden);
    void showListing(const FolderListing& listing);
    void showProblem(const std::error_code& error);
    void openFolder(const std::filesystem::path& folder);
    void goBack();
    void reload();
    void showReloaded(FolderListing listing);
    // Follows listing_ and looking_; `again` counts the wait from now, as for another folder.
    void followWaiting(bool again = false);
    void showWaiting();
    void showSelection();
    void pickType(int type);
    void activate(const QModelIndex& index);
    void pressReturnInList();
    void accept();
    void act(const Typed& typed, const std::vector<Found>& found);
    void finish(std::vector<std::filesystem::path> paths);
    // Says that `path` could not be looked at, and why.
    void showUnknown(const std::filesystem::path& path, const std::error_code& error);
    void askToReplace(std::filesystem::path file);
    Typed typed() const;
    std::filesystem::path pathOf(const QString& typed) const;

    const FileChooserOptions options_;
    Chosen chosen_;
    std::filesystem::path folder_;
    FolderEntryList* files_;
    QTreeView* view_;
    Label* location_;
    Label* problem_;
    QListWidget* places_;
    TextField* name_;
    Picker* types_;
    IconButton* back_;
    NameCompleter* completer_;
    FolderReader reader_;
    FolderWatch watch_;
    // Looks at what the names typed stand for, and at the devices mounted.
    FolderReader looks_;
    FolderReader devices_;
    std::vector<std::filesystem::path> mounted_;
    bool hidden_ = false;
    std::size_t type_ = 0;
    // Whether the folder shown is still being listed, whether it changed meanwhile, and where to begin where the first
    // one cannot be.
    bool listing_ = false;
    bool listAgain_ = false;
    std::vector<std::filesystem::path> starts_;
    bool looking_ = false;
    // Says that the folder or the names are still being looked at, once that takes more than a moment, and that the
    // place does not answer once it takes some seconds.
    Label* waiting_;
    QTimer* waitingTick_;
    std::optional<std::chrono::steady_clock::time_point> waitingSince_;
    // What the list last wrote into the name field, and the paths that it stands for.
    QString listed_;
    std::vector<std::filesystem::path> listedPaths_;
    // The folders shown before, the last one latest.
    std::vector<std::filesystem::path> visited_;
};

// The chooser of the audio files to import: every kind that the import reads is listed.
FileChooserOptions audioImportChoice();
FileChooser* audioImportChooser(QWidget* parent, std::function<void(std::vector<std::filesystem::path>)> import);

// Asks the desktop's own chooser, where the desktop offers one, and shows the program's otherwise. `cancelled` is
// called where the user backs out of either. What it gives is to be closed with closeChooser(), or let go.
QObject* chooseFiles(QWidget* parent, FileChooserOptions options, FileChooser::Chosen chosen,
                     std::function<void()> cancelled);
// Ends a chooser of chooseFiles() that is still open, as the user backing out would.
void closeChooser(QObject* chooser);

} // namespace orvane
