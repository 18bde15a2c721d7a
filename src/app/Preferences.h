#pragma once

#include "app/Observable.h"
#include "base/Enum.h"

namespace orvane {

class UserDefaults;

enum class AppAppearance { system, light, dark };
constexpr auto rawValues(AppAppearance) {
    return std::to_array<std::string_view>({"跟随系统", "浅色", "深色"});
}

// The user's general settings. Appearance lasts for one run and text keeps its standard scale; the others are stored.
class Preferences : public Observable {
public:
    explicit Preferences(UserDefaults& defaults) : defaults_(defaults) {}

    AppAppearance appearance() const { return appearance_; }
    void setAppearance(AppAppearance appearance) { set(appearance_, appearance); }

    double textScale() const { return 1; }

    // Below 1, silence never stops a recording.
    int quietStopMinutes() const;
    void setQuietStopMinutes(int minutes);

    bool autoSpeakerAnalysis() const;
    void setAutoSpeakerAnalysis(bool enabled);

    bool voiceprintEnabled() const;
    void setVoiceprintEnabled(bool enabled);

private:
    UserDefaults& defaults_;
    AppAppearance appearance_ = AppAppearance::system;
};

} // namespace orvane
