#pragma once

#include "app/Observable.h"
#include "base/Job.h"
#include "local/speakers/SpeakerModelStore.h"

#include <atomic>
#include <functional>
#include <memory>

namespace orvane {

// Installs or removes one speaker model, shows how many of its bytes are written, and turns each failure into one
// sentence. One for each model store of the open library. Main thread only; the store's calls run on threads of
// their own, so the main thread never waits for the disk or the network.
class SpeakerModelController : public Observable {
public:
    using TransportFactory = std::function<std::unique_ptr<SpeakerModelTransport>()>;

    // `reapConsumers` runs after a removal was prepared and before the files go: it ends whatever still reads them.
    SpeakerModelController(ExecutorPtr executor, std::shared_ptr<SpeakerModelStore> store, TransportFactory factory,
                           std::function<Task<>()> reapConsumers = {});

    // Nothing until the store was first read.
    const std::optional<SpeakerModelSnapshot>& snapshot() const { return snapshot_; }
    std::int64_t completedBytes() const { return completedBytes_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    // An install, a removal or a reload runs.
    bool busy() const { return busy_; }
    bool cancelling() const { return cancelling_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // The folder that should hold the model's files, when the last install found them not there.
    const std::optional<std::string>& missingFilesFolder() const { return missingFilesFolder_; }
    const std::shared_ptr<SpeakerModelStore>& store() const { return store_; }

    // Asked before each install or removal that the user starts.
    void setActionAdmission(std::function<bool()> admission) { actionAdmission_ = std::move(admission); }

    // Reads the store's state again.
    Task<> reload();
    // Installs the model, or removes it. The preparation after opening a library skips the admission.
    Task<> perform(bool remove, bool initialPreparation = false);
    // Stops a running install or removal and waits for it. A reload cannot be stopped.
    Task<> cancel();

    // The sentence of a failure, with its cause where it has one.
    static std::string message(const std::exception& error);

private:
    static std::string sentenceOf(const std::exception& error);
    Task<SpeakerModelSnapshot> operate(bool remove, std::shared_ptr<std::atomic<std::int64_t>> written);
    Task<> poll(Uuid token, std::shared_ptr<std::atomic<std::int64_t>> written);
    Task<> finish(bool remove, Outcome<SpeakerModelSnapshot> outcome);
    void fail(const std::exception& error);

    const ExecutorPtr executor_;
    const std::shared_ptr<SpeakerModelStore> store_;
    const TransportFactory factory_;
    const std::function<Task<>()> reapConsumers_;

    std::optional<SpeakerModelSnapshot> snapshot_;
    std::int64_t completedBytes_ = 0;
    std::int64_t totalBytes_ = 0;
    bool busy_ = false;
    bool cancelling_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> missingFilesFolder_;
    Uuid owner_ = Uuid::random();
    Job<SpeakerModelSnapshot> task_;
    Job<> polling_;
    bool activeOperation_ = false;
    std::function<bool()> actionAdmission_ = [] { return true; };
};

} // namespace orvane
