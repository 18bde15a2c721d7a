/*
 * Keeps preferences in memory for immediate reads and writes the whole set to a JSON file on one
 * worker thread. Setters change values_ under the mutex, then queue write(), which takes a
 * snapshot, replaces the file and records in stored_ what it now holds. If that fails, values_
 * goes back to stored_.
 */
#include "platform/settings/UserDefaults.h"

#include "base/Json.h"
#include "base/Log.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

constexpr std::size_t fileSizeLimit = 1 << 20;

Json readValues(const Path& file) {
    try {
        if (auto values = parseJson(readFile(file, fileSizeLimit)); values.is_object())
            return values;
    } catch (const std::exception& error) {
        // A missing file is the normal state before the first write, so it is not logged.
        if (errnoOf(error) != ENOENT)
            logWarning("settings", "{} cannot be read: {}", file.string(), error.what());
    }
    return Json::object();
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)),
      values_(std::make_unique<Json>(readValues(file_))),
      stored_(std::make_unique<Json>(*values_)) {}

// Members are destroyed in reverse order, so writer_ goes first, while the values and the mutex
// that its queued writes use still exist.
UserDefaults::~UserDefaults() = default;

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const std::scoped_lock lock(mutex_);
    return fieldIfValid<bool>(*values_, key);
}

std::optional<int> UserDefaults::integer(std::string_view key) const {
    const std::scoped_lock lock(mutex_);
    return fieldIfValid<int>(*values_, key);
}

void UserDefaults::setBoolean(std::string_view key, bool value) {
    hold(key, value);
    writer_.post([this] { write(); });
}

void UserDefaults::setInteger(std::string_view key, int value) {
    hold(key, value);
    writer_.post([this] { write(); });
}

Task<Outcome<void>> UserDefaults::saveBoolean(std::string_view key, bool value) {
    hold(key, value);
    return writer_.run([this] { return write(); });
}

Task<Outcome<void>> UserDefaults::saveInteger(std::string_view key, int value) {
    hold(key, value);
    return writer_.run([this] { return write(); });
}

void UserDefaults::hold(std::string_view key, Json value) {
    const std::scoped_lock lock(mutex_);
    (*values_)[std::string(key)] = std::move(value);
}

Outcome<void> UserDefaults::write() {
    // The copy is made under the lock and written without it, so readers are not held up by the
    // disk.
    const Json values = [this] {
        const std::scoped_lock lock(mutex_);
        return *values_;
    }();
    auto written = outcomeOf([&] {
        makeFolders(file_.parent_path());
        replaceFile(file_, writePrettyJson(values) + '\n');
    });
    if (!written)
        logWarning("settings", "{} cannot be written: {}", file_.string(), exceptionOf(written.error()).what());
    const std::scoped_lock lock(mutex_);
    if (written)
        *stored_ = values;
    else
        *values_ = *stored_;
    return written;
}

} // namespace orvane
