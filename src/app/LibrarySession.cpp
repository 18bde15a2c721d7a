/*
 * Opens the library on a worker thread, then awaits the registered steps phase by phase, turning
 * failures and recovery results into notices. The constructor spawns open(), which runs
 * openStorage(), the list steps, capture recovery and the later ranges of steps_ in turn. A failed
 * storage opening or capture recovery ends the sequence, while a failure in runSteps() is logged
 * and passed over. The recovery step leaves its counts in captures_ through
 * reportCaptureRecovery(), and announceRecovery() later weighs them against the library's own
 * report. The label functions build the user's sentences from those results.
 */
#include "app/LibrarySession.h"

#include "app/Activity.h"
#include "app/FailureCause.h"
#include "app/Notice.h"
#include "base/Log.h"
#include "base/Text.h"
#include "local/library/LocalLibrary.h"
#include "local/library/SafeLibraryPaths.h"
#include "platform/settings/UserDefaults.h"

#include <QPointer>

namespace orvane {

namespace {

constexpr std::string_view logCategory = "startup";
constexpr std::string_view remnantsSeenKey = "capture.remnants.seen";

} // namespace

// The first matching test decides the text, so an error that fits two of them gets the earlier
// one. The last return takes whatever no test recognised and names only the folder.
std::string libraryOpenFailureLabel(const std::exception& error, const std::filesystem::path& folder) {
    if (isWrittenByNewerVersion(error))
        return "资料库由更新版本的 Orvane 写入，此版本无法打开，已保存文件未修改";
    const auto shown = folder.string();
    if (isLostDatabase(error))
        return fmt::format("资料库无法打开，已保存文件未修改。“{}”中缺少 library.sqlite，但仍有录音：放回该文件，"
                           "或将此文件夹移到别处，Orvane 即可启动",
                           shown);
    if (isRefusedLink(error))
        return fmt::format(
            "资料库无法打开，已保存文件未修改。“{}”或其中的文件夹是符号链接，Orvane 不经由链接打开资料库："
            "请换成真实的文件夹",
            shown);
    if (errnoOf(error) == ENOTDIR)
        return fmt::format("资料库无法打开，已保存文件未修改。“{}”或其中应为文件夹的一项不是文件夹", shown);
    if (isDamagedDatabase(error))
        return fmt::format("资料库无法打开，已保存文件未修改。“{}”中的 library.sqlite 已损坏", shown);
    if (const auto cause = causeOf(error); cause && cause->kind == Cause::libraryBusy)
        return fmt::format("资料库无法打开，已保存文件未修改。{}，请关闭该程序后重新打开 Orvane",
                           causeText(*cause, {}));
    if (isUnwritable(error))
        return fmt::format("资料库无法打开，已保存文件未修改。“{}”无法写入{}", shown,
                           isOutOfSpace(error) ? "，磁盘空间不足" : "");
    return fmt::format("资料库无法打开，已保存文件未修改。资料库位于“{}”", shown);
}

namespace {

// Where the user's files are that an export cut short could not put back.
std::string keptExportFilesLabel(const std::vector<KeptExportFile>& files) {
    const auto quoted = [](const std::vector<KeptExportFile>& some) {
        std::vector<std::string> paths;
        for (const auto& file : some)
            paths.push_back(fmt::format("“{}”", file.path.native()));
        return text::join(paths, "、");
    };
    std::vector<KeptExportFile> certain;
    std::vector<KeptExportFile> uncertain;
    // Both halves keep the order of `files`, and each becomes its own sentence because only the
    // certain ones may be called the user's originals outright.
    std::ranges::partition_copy(files, std::back_inserter(certain), std::back_inserter(uncertain),
                                &KeptExportFile::certain);
    std::string label;
    if (!certain.empty())
        label = fmt::format("导出未完成，原文件的位置已有其他文件，原文件保留为{}。", quoted(certain));
    if (!uncertain.empty())
        label += fmt::format("导出未完成，留下的{}可能是原文件，已保留。", quoted(uncertain));
    return label;
}

// Quotes at most three titles; the number added after them counts all recordings, not the
// remainder. Five recordings give three titles and then “等 5 条录音”.
std::string quotedTitles(const std::vector<KeptRecording>& recordings) {
    constexpr std::size_t named = 3;
    std::vector<std::string> titles;
    for (const auto& recording : recordings | std::views::take(named))
        titles.push_back(fmt::format("“{}”", recording.title));
    auto said = text::join(titles, "、");
    if (recordings.size() > named)
        said += fmt::format("等 {} 条录音", recordings.size());
    return said;
}

// Names the recordings that an erasure cut short has kept, and says which of them it made 不共享. One cut short before
// it named them is told without their names.
std::string keptErasuresLabel(const std::vector<KeptRecording>& all) {
    std::vector<KeptRecording> kept;
    std::ranges::copy_if(all, std::back_inserter(kept), &KeptRecording::named);
    const auto unnamed = all.size() - kept.size();
    // Used alone when nothing is named, or after 另有 when some are. With names present and
    // `unnamed` at 0 it is dropped.
    const auto unnamedLabel = unnamed == 1 ? std::string("一次彻底删除未完成，其录音已保留，可再次删除。")
                                           : fmt::format("{} 次彻底删除未完成，其录音已保留，可再次删除。", unnamed);
    if (kept.empty())
        return unnamedLabel;
    std::vector<KeptRecording> unshared;
    std::ranges::copy_if(kept, std::back_inserter(unshared), &KeptRecording::unshared);
    // With two named recordings of which one is unshared, this is false: the first sentence names
    // both without 并设为不共享, and a second names the one. If both are unshared, one sentence says it
    // all.
    const bool allUnshared = unshared.size() == kept.size();
    auto label = fmt::format("{}的彻底删除未完成，录音已保留{}，可再次删除。", quotedTitles(kept),
                             allUnshared ? "并设为不共享" : "");
    if (!allUnshared && !unshared.empty())
        label += fmt::format("{}已设为不共享。", quotedTitles(unshared));
    if (unnamed > 0)
        label += "另有" + unnamedLabel;
    return label;
}

} // namespace

LibrarySession::LibrarySession(const AppServices& services, UserDefaults& defaults, Activity& activity, Notice& notice)
    : executor_(services.executor), defaults_(defaults), activity_(activity), notice_(notice) {
    // Both holds are taken here and not inside open(), whose body starts on a later turn of the
    // loop. They travel as its parameters, so a failure that ends the coroutine releases them too.
    opening_ = spawnLogged(executor_, open(services.libraryFolder, activity_.hold(&ActivityFacts::libraryOpening),
                                           activity_.hold(&ActivityFacts::speakerBindingPending)));
}

LibrarySession::~LibrarySession() {
    // The library is shared and may outlive the session, so its checks are stopped explicitly and
    // not left to its destructor.
    if (library_)
        library_->stopFileChecks();
}

void LibrarySession::addStep(InstallStep step, std::function<Task<>()> install) {
    steps_.emplace(step, std::move(install));
}

void LibrarySession::reportCaptureRecovery(int recovered, int unresolved, bool settled) {
    captures_ = {recovered, unresolved, settled};
}

Task<> LibrarySession::open(std::filesystem::path folder, ScopeExit opening, ScopeExit installing) {
    // `start` is fixed when the lambda is made, so each logged time counts from the beginning of
    // the opening, not from the previous phase.
    const auto logReady = [this, start = executor_->clock().now()](std::string_view what) {
        logInfo(logCategory, "{} ready in {} ms", what, (executor_->clock().now() - start) / 1ms);
    };

    // Never returns: it stores and shows the reason, then rethrows, so the code after each failed
    // attempt can rely on success.
    const auto fail = [&](const std::exception_ptr& error) {
        openFailure_ = libraryOpenFailureLabel(exceptionOf(error), folder);
        notice_.show(openFailure_);
        std::rethrow_exception(error);
    };
    if (const auto opened = co_await attempt(openStorage(folder)); !opened) {
        // Only a storage failure rejects whenOpen_. By the time recovery can fail, openStorage()
        // has already resolved it.
        whenOpen_.reject(opened.error());
        fail(opened.error());
    }
    co_await runSteps(InstallStep::list, InstallStep::list);
    if (const auto recovered = co_await attempt(recoverCaptures()); !recovered)
        fail(recovered.error());
    logReady("recovery");
    activity_.setFlag(&ActivityFacts::storageAvailable, true);
    // Runs the same list steps a second time, so what they install has to bear repetition.
    if (captures_.settled)
        co_await runSteps(InstallStep::list, InstallStep::list);
    co_await runSteps(InstallStep::captureRemnants, InstallStep::captureRemnants);
    announceRecovery();
    co_await runSteps(InstallStep::agentShare, InstallStep::agentShare);
    co_await unshareKeptErasures();
    opening.reset();
    logReady("library");

    // The range is inclusive and follows the enum's order, so a step declared between these two
    // runs here without further change.
    co_await runSteps(InstallStep::providerSettings, InstallStep::secondList);
    installing.reset();
    co_await runSteps(InstallStep::selectionJobs, InstallStep::selectionJobs);
    logReady("services");

    co_await runSteps(InstallStep::agentShareRebuild, InstallStep::agentShareRebuild);
    logReady("agent share");
    // Last, since every feature that found it could not write has said so in its own words by now.
    if (library_->paths().isReadOnly())
        notice_.show(std::string(unwritableLibraryNotice));
}

Task<> LibrarySession::openStorage(std::filesystem::path folder) {
    co_await checkCancelled();
    // `folder` can be captured by reference because it lives in this coroutine's frame, which
    // stays suspended until the worker has finished.
    library_ = co_await worker_.run([&] { return std::make_shared<LocalLibrary>(folder); });
    // The handler holds no raw `this`. It posts to the executor and tests the QPointer there, on
    // the thread that destroys the session, so a late report finds null.
    library_->setFileChecksChangedHandler([executor = executor_, session = QPointer(this)] {
        executor->post([session] {
            if (session)
                Q_EMIT session->fileChecksChanged();
        });
    });
    // Resolved after the handler is in place, so whoever waits on whenOpen() gets a library that
    // already reports its file checks.
    whenOpen_.resolve(library_);
}

// Unlike the other steps, it fails the opening when it fails.
Task<> LibrarySession::recoverCaptures() {
    // With no such step registered this finishes at once and captures_.settled keeps its default
    // of true, so the list steps still run twice.
    for (const auto& [step, install] : steps_)
        if (step == InstallStep::captureRecovery)
            co_await install();
}

Task<> LibrarySession::runSteps(InstallStep first, InstallStep last) {
    // Steps with the same key run in the order they were added, which std::multimap preserves.
    // Inserting leaves its iterators valid, so addStep() during an await does not upset the loop.
    for (const auto& [step, install] : steps_) {
        if (step < first || step > last)
            continue;
        const auto outcome = co_await attempt(install());
        // Comes before the outcome is logged, so that a cancelled opening stops here and does not
        // go on to the next step.
        co_await checkCancelled();
        bestEffort(logCategory, [&] { unwrap(outcome); });
    }
}

// An erase cut short before agents lost its recordings kept them shared. They are made 不共享 only once sharing follows
// the library, so that the commit narrows what agents read first, as every take-back does; and then named.
Task<> LibrarySession::unshareKeptErasures() {
    if (std::ranges::none_of(library_->recoveryReport().erasuresUndone, &KeptRecording::unshareOwed))
        co_return;
    const auto kept = co_await worker_.run([library = library_] { return library->unshareKeptErasures(); });
    notice_.showLasting(keptErasuresLabel(kept));
}

void LibrarySession::announceRecovery() {
    const auto& report = library_->recoveryReport();
    // Read before the new count is stored, since the comparison below needs the old one. The count
    // is stored when it falls too: after 3 then 1, a later 2 is announced again.
    const int remnantsSeen = defaults_.integer(remnantsSeenKey).value_or(0);
    if (remnantsSeen != captures_.unresolved)
        defaults_.setInteger(remnantsSeenKey, captures_.unresolved);

    // unshareKeptErasures() tests the same condition later in open() and then shows the lasting
    // notice itself.
    if (std::ranges::any_of(report.erasuresUndone, &KeptRecording::unshareOwed))
        return;
    // Only the first matching branch speaks, since a second show() would replace the first. What
    // the user may have to act on comes before plain reports of success.
    if (!report.keptExportFiles.empty())
        notice_.showLasting(keptExportFilesLabel(report.keptExportFiles));
    else if (!report.erasuresUndone.empty())
        notice_.showLasting(keptErasuresLabel(report.erasuresUndone));
    else if (report.deletionCleanupPending)
        notice_.show("部分已删除录音的文件尚未清理，重新打开资料库时会重试。");
    else if (remnantsSeen < captures_.unresolved)
        notice_.show("部分录音片段未能恢复，可在「设置 → 隐私与数据」中查看和清理");
    else if (captures_.recovered > 0)
        notice_.show(fmt::format("已恢复 {} 段录音，可能不完整", captures_.recovered));
    else if (report.unresolved > 0)
        notice_.show("部分导入尚未恢复，已保存文件保留，可在「设置 → 隐私与数据」中查看和清理");
    else if (report.recovered > 0)
        notice_.show(fmt::format("已恢复 {} 条中断的导入", report.recovered));
}

} // namespace orvane

#include "moc_LibrarySession.cpp"
