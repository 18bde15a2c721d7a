#pragma once

#include "base/JsonFields.h"
#include "base/Worker.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvane {

// The user's small preferences, kept in one JSON file (docs/formats/settings.md). Any thread may call.
// A value of another type counts as absent, and so does every value of a file that cannot be read.
class UserDefaults {
public:
    // Reads the file. Nothing is written until a value is set.
    explicit UserDefaults(std::filesystem::path file);
    // Waits for the last write.
    ~UserDefaults();

    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int> integer(std::string_view key) const;

    // Both hold at once and reach the disk in the background. A failed write is logged, and from then on the values
    // are again those that the file holds.
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, int value);
    // The same, coming back once the value reached the disk, or with the error that kept it off.
    Task<Outcome<void>> saveBoolean(std::string_view key, bool value);
    Task<Outcome<void>> saveInteger(std::string_view key, int value);

private:
    void hold(std::string_view key, Json value);
    // On the writer's thread.
    Outcome<void> write();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::unique_ptr<Json> values_;
    std::unique_ptr<Json> stored_; // What the file holds.
    Worker writer_{"settings"};
};

} // namespace orvane
