#pragma once

#include "app/Observable.h"
#include "base/Job.h"
#include "local/speech/SpeechModels.h"

namespace orvane {

// The system recognizer's language pack, for every screen that shows it. A request that is not possible now is
// ignored.
class LocalSpeechModelController : public Observable {
public:
    LocalSpeechModelController(ExecutorPtr executor, SpeechModelsPtr models);

    std::vector<std::string> locales() const { return SystemSpeechModels::supportedLocales(); }
    SystemSpeechModelStatus status(const std::string& locale) const { return models_->system.status(locale); }
    bool ready(const std::string& locale) const { return status(locale) == SystemSpeechModelStatus::installed; }
    std::string statusLabel(const std::string& locale) const;
    bool hasPack() const { return models_->system.hasPack(); }

    bool canDownload(const std::string& locale) const;
    void download(const std::string& locale);
    void cancelDownload();
    bool downloading() const { return downloadingLocale_.has_value(); }
    bool isDownloading(const std::string& locale) const { return downloadingLocale_ == locale; }
    int percent() const { return percent_; }
    bool hasFailed() const { return failure_.has_value(); }
    void removePack();

private:
    // Each waits for `earlier`, which may still be clearing up.
    Task<> runDownload(std::string locale, Job<> earlier);
    Task<> runRemoval(Job<> earlier);

    const ExecutorPtr executor_;
    const SpeechModelsPtr models_;
    Job<> task_;
    std::optional<std::string> downloadingLocale_;
    int percent_ = 0;
    std::optional<std::string> failure_;
};

} // namespace orvane
