#pragma once

#include "app/library/AudioImportFolder.h"
#include "ui/kit/Sheet.h"

#include <filesystem>
#include <vector>

class QFileSystemWatcher;
class QLineEdit;
class QTreeView;

namespace orvane {

class AudioFileList;
class IconButton;
class NameCompleter;
class Label;
class TextField;

// Picks audio files to import. It lists the folders and the audio files of a folder, each by the bytes of its name:
// Qt's file dialog leaves out every name that is not UTF-8 and gives back what it shows as UTF-8, so such a file could
// be neither seen nor chosen. A name is shown with the replacement character where it is not UTF-8, as the title rule
// writes it, and the import is given the real path. Several files may be chosen in the list, or typed into the name
// field as "one" "two", also as full paths of other folders and names that the list hides; a folder chosen or typed
// is opened in place of being imported. The dialog opens on the folder that the last one showed. A folder is listed
// away from the window's thread and shown once listed, so that one that is slow to answer holds up no window.
class AudioFileDialog : public Sheet {
public:
    using Import = std::function<void(std::vector<std::filesystem::path>)>;

    // `import` is called with the files chosen, once the dialog has ended.
    AudioFileDialog(QWidget* parent, Import import);

    const std::filesystem::path& folder() const { return folder_; }
    // Shows `folder`, with its entries once they are listed. Where it is not a folder, nothing changes and the answer
    // is false; where it turns out that it cannot be listed, the dialog goes back to the folder shown before.
    bool setFolder(const std::filesystem::path& folder);
    // The files that 导入 would import now, in the order given.
    std::vector<std::filesystem::path> chosenFiles() const;

private:
    bool showFolder(const std::filesystem::path& folder);
    void showListing(std::optional<std::vector<AudioImportEntry>> entries);
    void openFolder(const std::filesystem::path& folder);
    void goBack();
    void reload();
    void showReloaded(std::optional<std::vector<AudioImportEntry>> entries);
    void showSelection();
    void activate(const QModelIndex& index);
    void importChosen();
    std::filesystem::path pathOf(const QString& typed) const;

    Import import_;
    std::filesystem::path folder_;
    AudioFileList* files_;
    QTreeView* view_;
    Label* location_;
    TextField* name_;
    IconButton* back_;
    NameCompleter* completer_;
    QFileSystemWatcher* watcher_;
    AudioImportFolderReader reader_;
    // Whether the folder shown is still being listed.
    bool listing_ = false;
    // What the list last wrote into the name field, and the files that it stands for.
    QString listed_;
    std::vector<std::filesystem::path> listedFiles_;
    // The folders shown before, the last one latest.
    std::vector<std::filesystem::path> visited_;
};

} // namespace orvane
