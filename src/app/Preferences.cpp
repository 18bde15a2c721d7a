#include "app/Preferences.h"

#include "app/Notice.h"
#include "base/Job.h"
#include "platform/settings/UserDefaults.h"

namespace orvane {

namespace {

constexpr std::string_view quietStopKey = "capture.quietStopMinutes";
constexpr std::string_view autoAnalyzeKey = "speaker.autoAnalyze";
constexpr std::string_view voiceprintKey = "speaker.voiceprint.enabled";

constexpr int defaultQuietStopMinutes = 10;

} // namespace

int Preferences::quietStopMinutes() const {
    return defaults_.integer(quietStopKey).value_or(defaultQuietStopMinutes);
}

void Preferences::setQuietStopMinutes(int minutes) {
    save(defaults_.saveInteger(quietStopKey, minutes));
    notify();
}

bool Preferences::autoSpeakerAnalysis() const {
    return defaults_.boolean(autoAnalyzeKey).value_or(true);
}

void Preferences::setAutoSpeakerAnalysis(bool enabled) {
    save(defaults_.saveBoolean(autoAnalyzeKey, enabled));
    notify();
}

bool Preferences::voiceprintEnabled() const {
    return defaults_.boolean(voiceprintKey).value_or(false);
}

void Preferences::setVoiceprintEnabled(bool enabled) {
    save(defaults_.saveBoolean(voiceprintKey, enabled));
    notify();
}

void Preferences::save(Task<bool> saving) {
    spawnLogged(executor_, reportUnsaved(std::move(saving)));
}

Task<> Preferences::reportUnsaved(Task<bool> saving) {
    if (co_await std::move(saving)) {
        set(saveFailure_, std::nullopt);
        co_return;
    }
    saveFailure_ = "设置未能保存，已显示保存的值";
    notice_.show(*saveFailure_);
    notify();
}

} // namespace orvane
