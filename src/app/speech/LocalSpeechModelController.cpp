/*
 * Downloads and removes the system recognizer's language pack and words its state for the screens.
 * All work goes through the single `task_`: first the clearing of work folders, then each download
 * or removal, which joins the task it replaces before it touches the pack. `downloadingLocale_`
 * marks a download as running; it is cleared by cancelDownload() or by the end of a download that
 * was not cancelled.
 */
#include "app/speech/LocalSpeechModelController.h"

#include "app/FailureCause.h"
#include "base/Log.h"
#include "base/Worker.h"

namespace orvane {

LocalSpeechModelController::LocalSpeechModelController(ExecutorPtr executor, SpeechModelsPtr models)
    : executor_(std::move(executor)),
      models_(std::move(models)),
      task_(spawnLogged(executor_, runOnOwnThread([this] { models_->system.removeWorkFolders(); }))) {}

std::string LocalSpeechModelController::statusLabel(const std::string& locale) const {
    if (isDownloading(locale))
        return fmt::format("正在下载语言模型 {}%", percent_);
    if (failure_ && !ready(locale))
        return *failure_;
    // Indexed by the number of the status, so the order here must be that of the enum; at() throws
    // for a status without a label.
    constexpr std::array labels{"此电脑不支持本机语音识别", "系统不支持此语言", "语言模型未安装",
                                "系统正在下载语言模型", "语言模型已安装"};
    return labels.at(static_cast<std::size_t>(status(locale)));
}

// The downloading status is the system's own report and does not bar a request; only a download by
// this controller does.
bool LocalSpeechModelController::canDownload(const std::string& locale) const {
    return !downloading() &&
           isOneOf(status(locale), SystemSpeechModelStatus::notInstalled, SystemSpeechModelStatus::downloading);
}

void LocalSpeechModelController::download(const std::string& locale) {
    if (!canDownload(locale))
        return;
    downloadingLocale_ = locale;
    percent_ = 0;
    failure_.reset();
    // The old `task_` is handed over before the assignment replaces it, so the new run can wait
    // for it.
    task_ = spawnLogged(executor_, runDownload(locale, task_));
    notify();
}

void LocalSpeechModelController::cancelDownload() {
    if (!downloading())
        return;
    // The state is cleared at once, without waiting for the thread. A new download may therefore
    // be requested straight away, and joins the cancelled one first.
    task_.cancel();
    downloadingLocale_.reset();
    failure_ = "下载已取消";
    notify();
}

void LocalSpeechModelController::removePack() {
    if (!downloading())
        task_ = spawnLogged(executor_, runRemoval(task_));
}

Task<> LocalSpeechModelController::runDownload(std::string locale, Job<> earlier) {
    const auto stop = co_await currentStopToken();
    // Reports share the executor's queue with the end of the download, so none arrives after it.
    const auto report = [this, stop](int percent) {
        executor_->post([this, stop, percent] {
            // A late report of a cancelled run would otherwise overwrite the percentage of the
            // download that followed it.
            if (!stop.stop_requested())
                set(percent_, percent);
        });
    };
    co_await earlier.join();
    const auto downloaded =
        co_await runOnOwnThread([&] { return outcomeOf([&] { models_->system.download(locale, report, stop); }); });
    // After a cancel these fields belong to cancelDownload() or to a newer download, so this run
    // leaves them alone.
    if (!stop.stop_requested()) {
        downloadingLocale_.reset();
        if (!downloaded) {
            const auto& error = exceptionOf(downloaded.error());
            logWarning("speech", "cannot download the {} pack: {}", locale, error.what());
            failure_ = withDownloadCause("语言模型下载失败，可稍后重试", error);
        }
    }
    notify();
}

Task<> LocalSpeechModelController::runRemoval(Job<> earlier) {
    // Announces on every way out, so the screens read the status again even when the removal
    // throws.
    const ScopeExit announce([this] { notify(); });
    co_await earlier.join();
    co_await runOnOwnThread([this] { models_->system.removePack(); });
}

} // namespace orvane
