/*
 * Imports audio files into the library one after another and reports the outcome in a notice.
 * Picked files, dropped files and retries all pass through begin(), which resets the state of the
 * last run and starts run() as a job. That coroutine awaits importFile() for each file, gathers
 * failures and files cut short, and ends with showSummary(). The counts, the fraction and both
 * lists belong to the latest run, and stay readable after it until begin() accepts another.
 */
#include "app/library/AudioImport.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/ProgressGate.h"
#include "app/QuitGate.h"
#include "base/Log.h"
#include "base/Worker.h"
#include "local/library/LocalLibrary.h"
#include "local/library/MemoStaging.h"

#include <algorithm>
#include <array>

namespace orvane {

namespace {

std::string refusalReason(const RefusedSource& refused) {
    switch (refused.reason()) {
    case RefusedSource::Reason::notAFile:
        return "不是普通文件";
    case RefusedSource::Reason::empty:
        return "文件是空的";
    case RefusedSource::Reason::changing:
        return "导入时文件被改动，不再变化后可重新导入";
    case RefusedSource::Reason::mayStillBeWritten:
        return "可能仍在写入，写完后可重新导入";
    // Leaves the switch for the text below, which adds the detail where there is one.
    case RefusedSource::Reason::unsupportedForm:
        break;
    }
    return refused.detail().empty() ? "不支持此音频格式" : fmt::format("不支持此音频格式（{}）", refused.detail());
}

// The library's file layer reports what its own folders refuse in an error of its own; what the source's refuse comes
// as the system gave it.
std::string systemFailureReason(const std::exception& error) {
    const bool ofLibrary = errorCode<LocalLibraryError>(error).has_value();
    switch (errnoOf(error)) {
    case ENOENT:
        return "文件已不存在";
    case ELOOP:
        return ofLibrary ? "无法导入" : "链接形成循环，找不到所指的文件";
    case EACCES:
    case EPERM:
        return ofLibrary ? "资料库所在位置不允许写入" : "没有读取该文件的权限";
    default:
        return readCauseTextOf(error).value_or("无法导入");
    }
}

} // namespace

std::string importFailureReason(const std::exception& error) {
    // The first match wins: a cause that lies with the library is told before anything about the
    // file, and the bare system error comes last.
    if (auto cause = libraryCauseTextOf(error))
        return *std::move(cause);
    if (const auto* refused = dynamic_cast<const RefusedSource*>(&error))
        return refusalReason(*refused);
    if (isError(error, LocalLibraryError::invalidAudio))
        return "不是可读取的音频文件，或文件已损坏";
    if (isError(error, AudioDomainError::invalidTitle))
        return "文件名不能用作标题";
    if (isError(error, LocalLibraryError::changedAudio))
        return "导入时文件被改动";
    return systemFailureReason(error);
}

namespace {

// The summary names a cause that the user can remove and that all the failures share; the list names the rest.
std::string summaryCause(const std::vector<ImportFailure>& failures) {
    // Needs at least one failure; showSummary() calls this only when the list has some.
    const auto& first = failures.front().reason;
    const bool shared =
        std::ranges::all_of(failures, [&](const ImportFailure& failure) { return failure.reason == first; });
    // A failure keeps only its words, so the cause is recognised by comparing texts. Three
    // failures that all carry the disk-full text add it to the summary; if one of them differs,
    // nothing is added.
    const auto keepsOutEveryFile = [&](Cause kind) { return causeText({kind}, {}) == first; };
    return shared && std::ranges::any_of(
                         std::array{Cause::diskFull, Cause::readOnly, Cause::libraryBusy, Cause::libraryCutOff},
                         keepsOutEveryFile)
               ? "：" + first
               : "";
}

// Files that end before the length they declare were kept as far as they go: the user, who may be about to delete them,
// learns how many, and the list names them.
std::string incompleteCount(const std::vector<Path>& files) {
    return files.empty() ? "" : fmt::format("{} 个文件不完整，只导入了其中的部分。", files.size());
}

} // namespace

AudioImport::AudioImport(const AppContext& context) : context_(context) {
    context_.quitGate.setStop(QuitWork::import, [this] { cancel(); });
}

void AudioImport::importAudio(std::vector<Path> files, std::shared_ptr<MemoStaging> staging, int rejected) {
    begin(std::move(files), std::move(staging), rejected, {});
}

void AudioImport::begin(std::vector<Path> files, std::shared_ptr<MemoStaging> staging, int rejected,
                        std::vector<ImportFailure> refused) {
    // Returns before anything is reset, so a refused call leaves the lists and counts of the last
    // run in place.
    if (!canImport(context_.activity.facts()) || files.empty())
        return;
    // Refused folders count as failed from the start. With three files, two folders and nothing
    // else rejected, rejected becomes 2 and fileCount_ 5, and run() begins with two files done.
    rejected += static_cast<int>(refused.size());
    fraction_ = 0;
    filesDone_ = 0;
    fileCount_ = files.size() + static_cast<std::size_t>(std::max(rejected, 0));
    failures_ = std::move(refused);
    cutShort_.clear();
    showingFailures_ = false;
    context_.notice.clear();
    // The hold on isImporting travels with the coroutine, so the flag lasts until run() releases
    // it or its frame is destroyed.
    job_ = spawnLogged(context_.executor, run(std::move(files), std::move(staging), rejected,
                                              context_.activity.hold(&ActivityFacts::isImporting)));
    notify();
}

void AudioImport::importDropped(std::vector<Path> files, std::function<void(DroppedFiles)> answered) {
    // A dropped file may lie in a folder that never answers, as on a network mount whose server is away.
    auto areFolders = [files] {
        std::vector<bool> folders;
        for (const auto& file : files) {
            // With an error code the check does not throw. A path that cannot be examined counts
            // as no folder, goes on to the import, and gets its reason there.
            std::error_code unknown;
            folders.push_back(std::filesystem::is_directory(file, unknown));
        }
        return folders;
    };
    drops_.look(std::move(areFolders), [this, files, answered = std::move(answered)](std::vector<bool> areFolders) {
        if (!importingMemos())
            return;
        // What a file holds is told by reading it, as the import does, never by its name.
        std::vector<Path> dropped;
        std::vector<ImportFailure> folders;
        for (std::size_t index = 0; index < files.size(); ++index) {
            // The answers are in the order of files, so one index serves both lists.
            if (areFolders[index])
                folders.push_back({files[index], "是文件夹，请拖入其中的音频文件"});
            else
                dropped.push_back(files[index]);
        }
        if (dropped.empty())
            return answered(folders.empty() ? DroppedFiles::noAudio : DroppedFiles::onlyFolders);
        begin(std::move(dropped), nullptr, 0, std::move(folders));
        answered(DroppedFiles::importing);
    });
}

void AudioImport::importFailedAgain() {
    // The paths are copied out first because begin() replaces failures_. With no failures the list
    // is empty and nothing starts.
    std::vector<Path> files;
    for (const auto& failure : failures_)
        files.push_back(failure.file);
    importAudio(std::move(files));
}

bool AudioImport::isImporting() const {
    return context_.activity.facts().isImporting;
}

bool AudioImport::importingMemos() const {
    return context_.activity.facts().importingMemos;
}

void AudioImport::setImportingMemos(bool open) {
    // Drops a look that is still pending, so that one begun before the sheet closed cannot start
    // an import after it is opened again.
    drops_.forget();
    context_.activity.setFlag(&ActivityFacts::importingMemos, open);
    notify();
}

// Nothing here reads staging; holding it as a parameter keeps it alive in the coroutine's frame
// until the run ends.
Task<> AudioImport::run(std::vector<Path> files, [[maybe_unused]] std::shared_ptr<MemoStaging> staging, int failed,
                        ScopeExit importing) {
    const auto stop = co_await currentStopToken();
    std::vector<Uuid> imported;
    std::optional<Path> held;
    set(filesDone_, static_cast<std::size_t>(failed));
    for (std::size_t index = 0; index < files.size() && !stop.stop_requested(); ++index) {
        // A failure comes back as a value, so one bad file does not end the loop.
        const auto recording = co_await attempt(importFile(files[index], index, files.size()));
        if (recording) {
            imported.push_back(recording->id);
            if (recording->cutShort)
                cutShort_.push_back(files[index]);
            // A long run shows what it has imported so far.
            co_await context_.browser.refresh();
        } else if (!stop.stop_requested()) {
            // Only a failure without a stop request counts. After a cancel the error comes from
            // the stop, and the file is neither listed nor added to failed.
            fail(files[index], recording.error());
            ++failed;
        } else if (isLeftWaiting(exceptionOf(recording.error()))) {
            held = files[index];
        }
        // The file under way when the user cancels is not counted as done.
        if (!stop.stop_requested())
            set(filesDone_, filesDone_ + 1);
    }

    if (!imported.empty())
        co_await context_.browser.reveal(imported.front());
    showSummary(imported.size(), failed, stop.stop_requested(), held);
    // Released before notify(), so that observers who ask isImporting() find the run over.
    importing.reset();
    notify();
}

void AudioImport::fail(const Path& file, const std::exception_ptr& error) {
    const auto& exception = exceptionOf(error);
    // The log gets the path and the exception's own text; the list gets the words for the user.
    logWarning("library", "{} was not imported: {}", file.native(), exception.what());
    failures_.push_back({file, importFailureReason(exception)});
}

void AudioImport::showSummary(std::size_t imported, int failed, bool stopped, const std::optional<Path>& held) {
    const auto incomplete = incompleteCount(cutShort_);
    const auto showList = [this](const char* title) {
        return NoticeAction{title, [this] { setShowingFailures(true); }};
    };
    // One button at most: failures come before incomplete files, though the list it opens can be
    // shown for either.
    const auto listed = [&]() -> std::optional<NoticeAction> {
        if (!failures_.empty())
            return showList("查看失败的文件");
        if (!cutShort_.empty())
            return showList("查看不完整的文件");
        return std::nullopt;
    };
    // A held file implies a stop, so it is tested first. Failures with an empty list are rejected
    // items that have no file to name, hence no cause. A run with no failure, no stop and no
    // incomplete file shows no notice.
    if (held)
        context_.notice.show(fmt::format("已停止导入“{}”，所在位置没有响应。已导入 {} 条录音。{}",
                                         held->filename().string(), imported, incomplete),
                             listed());
    else if (stopped)
        context_.notice.show(fmt::format("已停止导入，已导入 {} 条录音。{}", imported, incomplete), listed());
    else if (failed > 0 && failures_.empty())
        context_.notice.show(
            fmt::format("已导入 {} 条，{} 个文件导入失败。{}原文件未修改。", imported, failed, incomplete), listed());
    else if (failed > 0)
        context_.notice.show(fmt::format("已导入 {} 条，{} 个文件导入失败{}。{}原文件未修改。", imported, failed,
                                         summaryCause(failures_), incomplete),
                             listed());
    else if (!incomplete.empty())
        context_.notice.show(fmt::format("已导入 {} 条。{}原文件未修改。", imported, incomplete), listed());
}

Task<ImportedRecording> AudioImport::importFile(Path file, std::size_t index, std::size_t count) {
    // Each file has an equal share: half of the second file of four gives (1 + 0.5) / 4 = 0.375.
    // The maximum keeps a late or lower report from moving the bar back.
    const auto progress = std::make_shared<ProgressGate>(context_.executor, [=, this](double ofFile) {
        set(fraction_, std::max(fraction_, (static_cast<double>(index) + ofFile) / static_cast<double>(count)));
    });
    // A source in a folder that never answers is left to its thread once the user has cancelled; the import then sees
    // its stop and undoes itself whenever the folder answers.
    co_return co_await runUnlessHeld(
        [file, progress = std::weak_ptr(progress), library = context_.session.library()](std::stop_token stop) {
            return library->importAudio(file, std::nullopt, stop, [&](double done) {
                // The thread may outlive this coroutine when it is left waiting. It holds the gate
                // weakly, so reports made after that go nowhere.
                if (const auto gate = progress.lock())
                    gate->report(done);
            });
        });
}

} // namespace orvane
