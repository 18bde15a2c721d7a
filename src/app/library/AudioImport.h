#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Job.h"
#include "base/Uuid.h"

#include <filesystem>
#include <span>
#include <vector>

namespace orvane {

class MemoStaging;

// Copies audio files into the library, one after another, and then shows the first of them.
class AudioImport : public Observable {
public:
    explicit AudioImport(const AppContext& context);

    // Does nothing unless canImport(). `staging` is kept until the run ends, and `rejected` counts as failed files.
    void importAudio(std::vector<std::filesystem::path> files, std::shared_ptr<MemoStaging> staging = nullptr,
                     int rejected = 0);
    // Imports those of `files` that are named like audio; the others count as failed. False when there is none.
    bool importDropped(std::span<const std::filesystem::path> files);
    // The recordings already imported stay.
    void cancel() { job_.cancel(); }

    bool isImporting() const;
    // From 0 to 1; every file has the same share.
    double importFraction() const { return fraction_; }

    // The sheet that takes dropped recordings. While it is open the recordings cannot be changed.
    bool importingMemos() const;
    void setImportingMemos(bool open);

private:
    Task<> run(std::vector<std::filesystem::path> files, std::shared_ptr<MemoStaging> staging, int failed,
               ScopeExit importing);
    Task<Uuid> importFile(std::filesystem::path file, std::size_t index, std::size_t count);

    const AppContext context_;
    Job<> job_;
    double fraction_ = 0;
};

} // namespace orvane
