/*
 * Runs a model store's blocking calls as cancellable jobs and keeps the state that observers read.
 * perform() spawns two jobs that share one atomic byte count: operate() drives the store, whose
 * install writes the count, while poll() copies it to completedBytes_. Once both have ended,
 * finish() settles what is shown, reading the store again after a failure. busy_ lets one reload
 * or operation run at a time; cancel() stops the jobs, but perform() itself clears the flags.
 */
#include "app/speakers/SpeakerModelController.h"

#include "app/FailureCause.h"
#include "base/Worker.h"
#include "core/speakers/SpeakerError.h"
#include "core/speech/SpeechCatalogue.h"
#include "platform/network/HttpClient.h"

namespace orvane {
namespace {

constexpr Duration pollInterval = std::chrono::milliseconds(100);

template <class T>
Task<T> resultOf(Job<T> job) {
    co_return co_await job;
}

// Where the files that were not there belong; nothing for any other failure.
std::optional<std::string> missingFolderOf(const std::exception& error) {
    const auto* missing = dynamic_cast<const Error<SpeakerError>*>(&error);
    // Without a detail there is no folder to name, and sentenceOf() falls through to the sentence
    // for files that fail their check.
    if (!missing || missing->code() != SpeakerError::modelMissing || missing->detail().empty())
        return std::nullopt;
    return missing->detail();
}

} // namespace

SpeakerModelController::SpeakerModelController(ExecutorPtr executor, std::shared_ptr<SpeakerModelStore> store,
                                               TransportFactory factory, std::function<Task<>()> reapConsumers)
    : executor_(std::move(executor)),
      store_(std::move(store)),
      factory_(std::move(factory)),
      reapConsumers_(std::move(reapConsumers)) {}

std::string SpeakerModelController::message(const std::exception& error) {
    // Files that fail their check say so already.
    if (isOneOf(errorCode<SpeakerError>(error), SpeakerError::modelMissing, SpeakerError::invalidModel))
        return sentenceOf(error);
    return withDownloadCause(sentenceOf(error), error);
}

std::string SpeakerModelController::sentenceOf(const std::exception& error) {
    if (errorCode<NetworkError>(error))
        return "下载连接未完成，请检查网络或代理设置后重试";
    if (const auto code = errorCode<ModelDownloadError>(error)) {
        switch (*code) {
        case ModelDownloadError::unpublished:
        case ModelDownloadError::redirect:
            return "下载地址未通过安全检查";
        case ModelDownloadError::response:
            return "服务器未接受下载请求";
        case ModelDownloadError::length:
            return "模型下载不完整";
        case ModelDownloadError::resourceLimit:
            return "模型下载超过允许大小";
        case ModelDownloadError::authentication:
            return "下载需要额外认证，已停止";
        }
    }
    if (const auto folder = missingFolderOf(error))
        return fmt::format("模型文件缺失，安装时未能下载：请联网后重新安装，或将模型文件放入“{}”", *folder);
    // An error of no known kind counts as unavailable and ends in the general sentence.
    switch (errorCode<SpeakerError>(error).value_or(SpeakerError::unavailable)) {
    case SpeakerError::modelMissing:
    case SpeakerError::invalidModel:
        return "模型文件未通过校验";
    case SpeakerError::busy:
        return "模型仍在使用，请稍后重试";
    case SpeakerError::resourceLimit:
        return "模型文件超过允许大小";
    default:
        return "模型操作未完成，请重试";
    }
}

Task<> SpeakerModelController::reload() {
    if (busy_)
        co_return;
    busy_ = true;
    notify();
    auto read = co_await attempt(runOnOwnThread([store = store_] { return store->snapshot(); }));
    if (read) {
        snapshot_ = *read;
        totalBytes_ = store_->manifest().totalBytes();
        errorMessage_.reset();
        missingFilesFolder_.reset();
    } else {
        fail(exceptionOf(read.error()));
    }
    busy_ = false;
    notify();
}

Task<> SpeakerModelController::perform(bool remove, bool initialPreparation) {
    // Nothing suspends between this check and busy_ = true, so two calls on the main thread can't
    // both pass. The admission is asked only when nothing runs and this isn't the initial
    // preparation.
    if (busy_ || !(initialPreparation || actionAdmission_()))
        co_return;
    busy_ = true;
    activeOperation_ = true;
    cancelling_ = false;
    errorMessage_.reset();
    missingFilesFolder_.reset();
    owner_ = Uuid::random();
    const Uuid token = owner_;
    const auto written = std::make_shared<std::atomic<std::int64_t>>(0);
    totalBytes_ = store_->manifest().totalBytes();
    completedBytes_ = 0;
    notify();

    polling_ = spawn(executor_, poll(token, written));
    task_ = spawn(executor_, operate(remove, written));
    // An observer told by the notify() above may have called cancel() while task_ was still empty.
    // That call could only set cancelling_, so the stop is passed on here.
    if (cancelling_)
        task_.cancel();
    const auto stop = co_await currentStopToken();
    Outcome<SpeakerModelSnapshot> outcome;
    {
        // The job was spawned on its own, so a stop of this coroutine has to be forwarded to it.
        // The callback holds a copy of the job and is gone at the end of the block.
        const std::stop_callback forward(stop, [task = task_] { task.cancel(); });
        outcome = co_await attempt(resultOf(task_));
    }
    // Polling has to be over before finish() sets completedBytes_, or a late round could put the
    // raw count back over the final size.
    polling_.cancel();
    co_await polling_.join();
    if (owner_ == token) {
        completedBytes_ = written->load();
        polling_ = {};
        // After a cancel this still has to read the store and choose the message, so it is
        // shielded from the stop.
        co_await shielded(finish(remove, std::move(outcome)));
    }
    task_ = {};
    busy_ = false;
    activeOperation_ = false;
    cancelling_ = false;
    notify();
}

Task<SpeakerModelSnapshot> SpeakerModelController::operate(bool remove,
                                                           std::shared_ptr<std::atomic<std::int64_t>> written) {
    co_await checkCancelled();
    const auto store = store_;
    if (remove) {
        // Preparation comes first, then the readers end, then the files go. The check after the
        // readers is the last point where a cancel keeps uninstall() from starting.
        co_await runOnOwnThread([store] { store->prepareUninstall(); });
        if (reapConsumers_)
            co_await reapConsumers_();
        co_await checkCancelled();
        co_await runOnOwnThread([store] { store->uninstall(); });
    } else {
        co_await runOnOwnThread([store, transport = factory_(), written](const std::stop_token& stop) {
            store->install(*transport, [written](std::int64_t done, std::int64_t) { written->store(done); }, stop);
        });
    }
    co_return co_await runOnOwnThread([store] { return store->snapshot(); });
}

Task<> SpeakerModelController::poll(Uuid token, std::shared_ptr<std::atomic<std::int64_t>> written) {
    const auto stop = co_await currentStopToken();
    while (!stop.stop_requested() && owner_ == token) {
        set(completedBytes_, written->load());
        if (!(co_await attempt(sleepFor(pollInterval))))
            co_return;
    }
}

Task<> SpeakerModelController::finish(bool remove, Outcome<SpeakerModelSnapshot> outcome) {
    if (outcome) {
        snapshot_ = *outcome;
        if (snapshot_->state == SpeakerModelState::ready)
            completedBytes_ = snapshot_->bytes;
        co_return;
    }
    // The store decides, not the error: an install cancelled just after its last step finds the
    // state ready and counts as done, and so does a removal that finds it absent. If this read
    // fails too, state is empty and equals neither value, so the cancel or the error is reported.
    auto again = co_await attempt(runOnOwnThread([store = store_] { return store->snapshot(); }));
    snapshot_ = again ? std::optional(*again) : std::nullopt;
    const auto state = snapshot_ ? std::optional(snapshot_->state) : std::nullopt;
    if (state == SpeakerModelState::ready && !remove) {
        completedBytes_ = snapshot_->bytes;
        errorMessage_.reset();
    } else if (state == SpeakerModelState::absent && remove) {
        errorMessage_.reset();
    } else if (cancelling_ || isCancelled(exceptionOf(outcome.error()))) {
        errorMessage_ = "操作已取消，未完成的文件待处理";
    } else {
        fail(exceptionOf(outcome.error()));
    }
}

void SpeakerModelController::fail(const std::exception& error) {
    errorMessage_ = message(error);
    missingFilesFolder_ = missingFolderOf(error);
}

Task<> SpeakerModelController::cancel() {
    if (!busy_ || !activeOperation_)
        co_return;
    cancelling_ = true;
    notify();
    if (!task_)
        co_return;
    // A copy, because perform() empties task_ when it ends, which can happen while this waits.
    const Job<SpeakerModelSnapshot> task = task_;
    task.cancel();
    co_await runOnOwnThread([store = store_] { store->cancel(); });
    co_await task.join();
    const Job<> polling = polling_;
    polling.cancel();
    co_await polling.join();
}

} // namespace orvane
