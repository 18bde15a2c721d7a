#include "app/Preferences.h"

#include "app/FailureCause.h"
#include "app/Notice.h"
#include "base/Job.h"
#include "platform/settings/UserDefaults.h"

#include <fmt/format.h>

namespace orvane {

namespace {

constexpr std::string_view quietStopKey = "capture.quietStopMinutes";
constexpr std::string_view autoAnalyzeKey = "speaker.autoAnalyze";
constexpr std::string_view voiceprintKey = "speaker.voiceprint.enabled";

constexpr int defaultQuietStopMinutes = 10;

} // namespace

std::string preferenceSaveFailure(const std::exception& error) {
    constexpr std::string_view failure = "设置未能保存，已显示保存的值";
    // The settings file lies outside the library: no other program holds it, and a read-only place is its own.
    if (const auto cause = placeCauseTextOf(error, "设置文件所在位置"))
        return fmt::format("{}，{}", *cause, failure);
    return std::string(failure);
}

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

void Preferences::save(Task<Outcome<void>> saving) {
    spawnLogged(executor_, reportWhenSaved(std::move(saving)));
}

Task<> Preferences::reportWhenSaved(Task<Outcome<void>> saving) {
    reportSaved(co_await std::move(saving));
}

void Preferences::reportSaved(const Outcome<void>& saved) {
    if (saved) {
        // The notice line goes back with the failure it told of, unless another message has taken its place.
        if (saveFailure_ && notice_.text() == saveFailure_)
            notice_.clear();
        set(saveFailure_, std::nullopt);
        return;
    }
    saveFailure_ = preferenceSaveFailure(exceptionOf(saved.error()));
    notice_.show(*saveFailure_);
    // The values shown are again those on the disk.
    notify();
}

} // namespace orvane
