#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/library/FolderReader.h"
#include "base/Job.h"
#include "base/Uuid.h"
#include "local/library/LocalRecording.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orvane {

class MemoStaging;

// A file that a run could not import, and why, in the window's words.
struct ImportFailure {
    std::filesystem::path file;
    std::string reason;
};

enum class DroppedFiles { importing, noAudio, onlyFolders };

// Why a file was not imported, in a few words for the list of failures.
std::string importFailureReason(const std::exception& error);

// Copies audio files into the library, one after another, and then shows the first of them.
class AudioImport : public Observable {
public:
    explicit AudioImport(const AppContext& context);

    // Does nothing unless canImport(). `staging` is kept until the run ends, and `rejected` counts as failed files.
    void importAudio(std::vector<std::filesystem::path> files, std::shared_ptr<MemoStaging> staging = nullptr,
                     int rejected = 0);
    // Imports the files among `files` that the sheet for dropped recordings was given, each read for what it holds
    // whatever its name; a folder counts as failed. Which are folders is looked at away from the window's thread, and
    // `answered` is then told importing, noAudio where nothing was dropped, or onlyFolders where only folders were.
    // A drop that the sheet closed on, or that another drop followed, before that is known is left.
    void importDropped(std::vector<std::filesystem::path> files, std::function<void(DroppedFiles)> answered);
    // The recordings already imported stay. A file whose folder does not answer is left at once, and the notice says
    // so.
    void cancel() { job_.cancel(); }

    bool isImporting() const;
    // From 0 to 1; every file has the same share.
    double importFraction() const { return fraction_; }
    // The files of the run that are done, imported or not, and all of them.
    std::size_t filesDone() const { return filesDone_; }
    std::size_t fileCount() const { return fileCount_; }

    // The files that the last run could not import, in its order. What a drop did not deliver has no file to name.
    const std::vector<ImportFailure>& failures() const { return failures_; }
    // Imports them again, as a new run; does nothing unless canImport().
    void importFailedAgain();
    // The files of the last run that were imported as far as they go, being cut short, in its order.
    const std::vector<std::filesystem::path>& incompleteFiles() const { return cutShort_; }
    // The list of failures and of the files cut short, which the notice of a run opens.
    bool showingFailures() const { return showingFailures_; }
    void setShowingFailures(bool shown) { set(showingFailures_, shown && (!failures_.empty() || !cutShort_.empty())); }

    // The sheet that takes dropped recordings. While it is open the recordings cannot be changed.
    bool importingMemos() const;
    void setImportingMemos(bool open);

private:
    void begin(std::vector<std::filesystem::path> files, std::shared_ptr<MemoStaging> staging, int rejected,
               std::vector<ImportFailure> refused);
    Task<> run(std::vector<std::filesystem::path> files, std::shared_ptr<MemoStaging> staging, int failed,
               ScopeExit importing);
    Task<ImportedRecording> importFile(std::filesystem::path file, std::size_t index, std::size_t count);
    void fail(const std::filesystem::path& file, const std::exception_ptr& error);
    // `held` is the file whose folder did not answer when the run was stopped.
    void showSummary(std::size_t imported, int failed, bool stopped, const std::optional<std::filesystem::path>& held);

    const AppContext context_;
    Job<> job_;
    double fraction_ = 0;
    std::size_t filesDone_ = 0;
    std::size_t fileCount_ = 0;
    std::vector<ImportFailure> failures_;
    std::vector<std::filesystem::path> cutShort_;
    bool showingFailures_ = false;
    FolderReader drops_;
};

} // namespace orvane
