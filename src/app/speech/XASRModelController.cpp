/*
 * Keeps the set of installed speech models and runs their installs and removals on threads of
 * their own. A request passes canManage(), stores its task under the model in `tasks_`, and ends
 * in finish(), which reads the store again and frees the model. The entry in `tasks_` thus bars a
 * second request for the same model, while different models can be worked on side by side. Each
 * task first joins `sweep_`, so that the clearing of work folders cannot hit an install in
 * progress.
 */
#include "app/speech/XASRModelController.h"

#include "app/FailureCause.h"
#include "base/Log.h"
#include "base/Worker.h"

namespace orvane {

namespace {

std::string installFailure(const std::exception& error, XASRModel model, bool fromDisk) {
    // Tested before the source, because this cause has its own text whether the model came from
    // the network or from disk.
    if (isError(error, ModelDownloadError::unpublished))
        return "此版本未提供该模型的校验值或下载地址，无法安装。";
    if (!fromDisk)
        return withDownloadCause("模型下载或校验失败，请检查网络和可用空间后重试。", error);
    return fmt::format("安装失败，请选择 {} 的完整{}。", displayName(model),
                       model == XASRModel::qwen17 ? "sherpa-onnx INT8 文件夹" : "原始压缩包");
}

} // namespace

XASRModelController::XASRModelController(ExecutorPtr executor, SpeechModelsPtr models)
    : executor_(std::move(executor)),
      models_(std::move(models)),
      sweep_(spawnLogged(executor_, runOnOwnThread([this] { models_->store.removeWorkFolders(); }))) {
    refresh();
}

// The store decides what is installed, not the outcome of a task. The set is built in full before
// it replaces the old one, so observers never see a partial set.
void XASRModelController::refresh() {
    std::set<XASRModel> found;
    for (const XASRModel model : allCases<XASRModel>())
        if (models_->store.holds(package(model)))
            found.insert(model);
    set(installed_, std::move(found));
}

std::optional<int> XASRModelController::progress(XASRModel model) const {
    return progress_.contains(model) ? std::optional(progress_.at(model)) : std::nullopt;
}

std::optional<std::string> XASRModelController::error(XASRModel model) const {
    return errors_.contains(model) ? std::optional(errors_.at(model)) : std::nullopt;
}

void XASRModelController::install(XASRModel model, std::optional<Path> source) {
    // The set is checked here as well, since the default admission lets everything through.
    if (!canManage(model, false) || installed_.contains(model))
        return;
    // Set before the first report, so progress() has a value from the moment of the request.
    progress_[model] = 0;
    errors_.erase(model);
    tasks_[model] = spawnLogged(executor_, runInstall(model, std::move(source)));
    notify();
}

// This only asks the task to stop. Its entry stays until finish(), so the model cannot be
// requested again while the work is still winding down.
void XASRModelController::cancel(XASRModel model) {
    if (tasks_.contains(model))
        tasks_.at(model).cancel();
}

void XASRModelController::remove(XASRModel model) {
    if (!canManage(model, true) || !installed_.contains(model))
        return;
    errors_.erase(model);
    tasks_[model] = spawnLogged(executor_, runRemoval(model));
    notify();
}

Task<> XASRModelController::runInstall(XASRModel model, std::optional<Path> source) {
    // Reports share the executor's queue with the end of the install, so none arrives after it.
    const auto report = [this, model](int percent) {
        // The index operator would bring back an entry that finish() had erased, so the order of
        // the queue matters here.
        executor_->post([this, model, percent] { set(progress_[model], percent); });
    };
    co_await sweep_.join();
    try {
        co_await runOnOwnThread(
            [&](std::stop_token stop) { models_->store.install(package(model), source, report, stop); });
    } catch (const std::exception& failure) {
        // The entry still exists, as only finish() erases it. A cancelled install leaves no error
        // behind.
        if (!tasks_.at(model).isCancelled()) {
            logWarning("speech", "installing {}: {}", rawValue(model), failure.what());
            errors_[model] = installFailure(failure, model, source.has_value());
        }
    }
    finish(model);
}

std::string XASRModelController::removalFailure(const std::exception& error) {
    return withCauseSentence("无法移除模型，请稍后重试。", placeCauseTextOf(error, "模型文件所在位置"));
}

Task<> XASRModelController::runRemoval(XASRModel model) {
    co_await sweep_.join();
    // The failure comes back as a value, so finish() is reached and the model does not stay
    // locked.
    const auto removed = co_await attempt(runOnOwnThread([&] { models_->store.remove(package(model)); }));
    if (!removed) {
        const std::exception& error = exceptionOf(removed.error());
        logWarning("speech", "removing {}: {}", rawValue(model), error.what());
        errors_[model] = removalFailure(error);
    }
    finish(model);
}

void XASRModelController::finish(XASRModel model) {
    // The set is renewed before the task's entry goes, so no request is judged by the old set. The
    // closing notify() is needed even if the set is the same, for the progress or the error has
    // changed.
    refresh();
    progress_.erase(model);
    tasks_.erase(model);
    notify();
}

} // namespace orvane
