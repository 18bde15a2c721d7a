#pragma once

#include <exception>
#include <string>

namespace orvane {

// The banner of the settings window.
struct SettingsNotice {
    enum class Kind { failure, saved, savedWithCleanup, cleanupPending, cleanupComplete, backendLocated };

    static SettingsNotice failure(std::string text) { return {Kind::failure, std::move(text)}; }

    Kind kind;
    std::string failureText = {};

    std::string message() const;
    bool operator==(const SettingsNotice&) const = default;
};

std::string saveFailureLabel(const std::exception& error);
// Why the saved settings could not be read.
std::string loadFailureLabel(const std::exception& error);
// Why removing keys that no configuration uses any longer did not finish.
std::string cleanupFailureLabel(const std::exception& error);
std::string modelListFailureLabel(const std::exception& error);

} // namespace orvane
