#pragma once

#include "app/Observable.h"
#include "base/Enum.h"
#include "base/Executor.h"
#include "base/Task.h"

#include <exception>
#include <optional>
#include <string>

namespace orvane {

class Notice;
class UserDefaults;

// What the settings say when a stored change did not reach the disk for `error`.
std::string preferenceSaveFailure(const std::exception& error);

enum class AppAppearance { system, light, dark };
constexpr auto rawValues(AppAppearance) {
    return std::to_array<std::string_view>({"跟随系统", "浅色", "深色"});
}

// The user's general settings. Appearance lasts for one run and text keeps its standard scale; the others are stored.
// A stored one shows its new value at once; should it not reach the disk, `notice` says so and the value that the
// disk holds shows again.
class Preferences : public Observable {
public:
    Preferences(UserDefaults& defaults, ExecutorPtr executor, Notice& notice)
        : defaults_(defaults), executor_(std::move(executor)), notice_(notice) {}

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

    // Says so while the last stored change did not reach the disk, until one does.
    const std::optional<std::string>& saveFailure() const { return saveFailure_; }
    // What became of a stored change, this object's or another owner's: one that did not reach the disk is said on
    // the notice line and by saveFailure(), with its cause where it has one; one that did takes back what was said.
    void reportSaved(const Outcome<void>& saved);

private:
    void save(Task<Outcome<void>> saving);
    Task<> reportWhenSaved(Task<Outcome<void>> saving);

    UserDefaults& defaults_;
    const ExecutorPtr executor_;
    Notice& notice_;
    AppAppearance appearance_ = AppAppearance::system;
    std::optional<std::string> saveFailure_;
};

} // namespace orvane
