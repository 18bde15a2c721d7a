#pragma once

#include "app/Observable.h"
#include "base/Job.h"
#include "local/speech/SpeechModels.h"

#include <exception>
#include <set>
#include <string>

namespace orvane {

// Installs and removes the downloadable speech models, one task for each at a time. A request that is not possible
// now is ignored.
class XASRModelController : public Observable {
public:
    XASRModelController(ExecutorPtr executor, SpeechModelsPtr models);

    // Asked before every install and removal.
    std::function<bool(XASRModel, bool removing)> admission = [](XASRModel, bool) { return true; };

    void refresh();
    const std::set<XASRModel>& installed() const { return installed_; }
    // The percentage of a running install.
    std::optional<int> progress(XASRModel model) const;
    // Stays until the model's next install or removal.
    std::optional<std::string> error(XASRModel model) const;
    const ModelPackage& package(XASRModel model) const { return models_->catalogue[model]; }

    bool canManage(XASRModel model, bool removing) const {
        return !tasks_.contains(model) && admission(model, removing);
    }
    // Downloads the model, or takes it from the archive or folder `source`.
    void install(XASRModel model, std::optional<std::filesystem::path> source = {});
    void cancel(XASRModel model);
    void remove(XASRModel model);

    // What a removal that failed with `error` tells.
    static std::string removalFailure(const std::exception& error);

private:
    Task<> runInstall(XASRModel model, std::optional<std::filesystem::path> source);
    Task<> runRemoval(XASRModel model);
    void finish(XASRModel model);

    const ExecutorPtr executor_;
    const SpeechModelsPtr models_;
    const Job<> sweep_;
    std::set<XASRModel> installed_;
    std::map<XASRModel, int> progress_;
    std::map<XASRModel, std::string> errors_;
    std::map<XASRModel, Job<>> tasks_;
};

} // namespace orvane
