#pragma once

#include "base/FaultPoints.h"
#include "core/providers/ProviderFields.h"
#include "local/speech/ModelStore.h"
#include "platform/speech/StreamingRecognizer.h"

namespace orvane {

// Reached on the loading thread once a model that streams is verified, where its recognizer, which cannot be
// interrupted, is built.
ORVANE_ENUM(SpeechModelFault, beforeRecognizer);

ORVANE_ENUM(SystemSpeechModelStatus, unavailable, unsupported, notInstalled, downloading, installed);

// The language assets of the system recognizer. One bilingual pack serves both of its locales; while that is absent,
// PocketSphinx serves English. Calls block, and any thread may make them.
class SystemSpeechModels {
public:
    SystemSpeechModels(ModelPackage pack, ModelStore store) : pack_(std::move(pack)), store_(std::move(store)) {}

    // Canonical and sorted.
    static std::vector<std::string> supportedLocales() { return {"en_US", "zh_CN"}; }
    SystemSpeechModelStatus status(std::string_view locale) const;
    bool hasPack() const { return store_.holds(pack_); }

    // Installs the pack unless it is there. A second caller waits for the first.
    void download(std::string_view locale, const ModelStore::Progress& progress,
                  const std::stop_token& stop = {}) const;
    void removePack() const { store_.remove(pack_); }
    void removeWorkFolders() const { store_.removeWorkFolders(); }

    // Never downloads. Fails with SystemSpeechEngineError.
    std::unique_ptr<StreamingRecognizer> load(std::string_view locale, Hearing hearing,
                                              const std::stop_token& stop) const;

private:
    ModelPackage pack_;
    ModelStore store_;
    mutable std::mutex downloadMutex_;
    mutable std::atomic<int> downloads_ = 0;
};

// Every speech model of one library.
struct SpeechModels {
    // Keeps the models in "XASR" and "SystemSpeech" below `folder`.
    SpeechModels(SpeechCatalogue listed, const Path& folder, const ModelDownloader& downloader)
        : catalogue(std::move(listed)),
          store(folder / "XASR", downloader),
          system(catalogue.languagePack, ModelStore(folder / "SystemSpeech", downloader)) {}

    bool isInstalled(const LocalPostModel& choice) const;
    // Verifies and loads a model that streams, or else the system recognizer. Blocks.
    std::unique_ptr<StreamingRecognizer> loadStreaming(const LocalPostModel& choice, Hearing hearing,
                                                       const std::stop_token& stop) const;

    const SpeechCatalogue catalogue;
    const ModelStore store;
    const SystemSpeechModels system;
    mutable FaultPoints faults;
};

using SpeechModelsPtr = std::shared_ptr<const SpeechModels>;

// The bundle's catalogue, or the one in `file`. One that cannot be read is logged, and lists nothing.
SpeechCatalogue readSpeechCatalogue(const std::optional<Path>& file = {});

} // namespace orvane
