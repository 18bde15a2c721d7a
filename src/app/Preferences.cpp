#include "app/Preferences.h"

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
    defaults_.setInteger(quietStopKey, minutes);
    notify();
}

bool Preferences::autoSpeakerAnalysis() const {
    return defaults_.boolean(autoAnalyzeKey).value_or(true);
}

void Preferences::setAutoSpeakerAnalysis(bool enabled) {
    defaults_.setBoolean(autoAnalyzeKey, enabled);
    notify();
}

bool Preferences::voiceprintEnabled() const {
    return defaults_.boolean(voiceprintKey).value_or(false);
}

void Preferences::setVoiceprintEnabled(bool enabled) {
    defaults_.setBoolean(voiceprintKey, enabled);
    notify();
}

} // namespace orvane
