#pragma once

#include "local/speech/ModelDownloader.h"

namespace orvane {

// A folder of installed models. A model appears under its name in one step, after every digest has been proved.
// Calls block, and any thread may make them; one model is installed or removed by one caller at a time.
class ModelStore {
public:
    // Told whole percentages of the download. Unpacking and verifying come after 100.
    using Progress = std::function<void(int percent)>;

    ModelStore(Path root, ModelDownloader downloader) : root_(std::move(root)), downloader_(std::move(downloader)) {}

    // Whether all its files exist. Cheap; it reads none of them.
    bool holds(const ModelPackage& model) const;
    // The model's folder, after hashing every file in it. One that differs is RealtimeError::unavailable.
    Path verified(const ModelPackage& model, const std::stop_token& stop = {}) const;

    // Downloads the model, or copies it from `source`: its archive, or its folder when it has none.
    // A failure or a cancellation leaves nothing behind.
    void install(const ModelPackage& model, const std::optional<Path>& source, const Progress& progress,
                 const std::stop_token& stop = {}) const;
    void remove(const ModelPackage& model) const;
    // Removes what a crash has left. Not while an install runs.
    void removeWorkFolders() const;

private:
    Path root_;
    ModelDownloader downloader_;
};

} // namespace orvane
