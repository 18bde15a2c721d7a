#pragma once

#include <fmt/core.h>

#include <exception>
#include <string_view>
#include <utility>

namespace orvane {

enum class LogLevel { info, warning, error };

// Writes one line to standard error. Any thread may call. Keys, tokens and transcript text never go here.
void writeLog(LogLevel level, std::string_view category, std::string_view message);

template <class... Args>
void logInfo(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    writeLog(LogLevel::info, category, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void logWarning(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    writeLog(LogLevel::warning, category, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void logError(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    writeLog(LogLevel::error, category, fmt::format(format, std::forward<Args>(args)...));
}

// Runs a step whose failure must not change the outcome, such as cleaning up after another failure.
// A failure is logged; the result says whether the step succeeded.
template <class Step>
bool bestEffort(std::string_view category, Step&& step) noexcept {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        writeLog(LogLevel::warning, category, error.what());
        return false;
    }
}

} // namespace orvane
