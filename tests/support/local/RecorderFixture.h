#pragma once

#include "local/capture/ArchivingRecorder.h"
#include "local/capture/CaptureAssetEvidenceStore.h"
#include "support/local/CaptureFixture.h"

#include <atomic>

namespace orvane::test {

// Read it only once the recorder has stopped, but for `sourceGaps`.
struct NotingTee : CaptureTee {
    void configure(const CaptureFormat&) override { events.emplace_back("configure"); }
    bool offer(const CapturePacket& packet, std::int64_t start) override {
        EXPECT_EQ(start, frames);
        frames += packet.frames();
        return false;
    }
    void pause(bool isPaused) override { events.emplace_back(isPaused ? "pause" : "resume"); }
    void finish() override { events.emplace_back("finish"); }
    void interrupt(RealtimeGapReason reason) override { gap = gap.value_or(reason); }
    void markSourceGap() override {
        events.emplace_back("sourceGap");
        ++sourceGaps;
    }

    std::vector<std::string> events;
    // How many times the live text was told of a gap so far, while the recorder runs.
    std::atomic<int> sourceGaps = 0;
    std::int64_t frames = 0;
    std::optional<RealtimeGapReason> gap;
};

// A test that drives a recorder of either kind.
class RecorderFixture : public CaptureFixture {
protected:
    // With a new tee, and freeBytes as the free space.
    CaptureRecorderOptions newOptions();
    // Runs `record` in another process on this library, expects it to be killed, and opens the library again.
    void dieAndReopen(const std::function<void()>& record);

    void start() { await(recorder->start(intent, id)); }
    std::optional<LocalRecording> stop() { return await(recorder->stop(intent)); }
    CaptureSnapshot now() const { return recorder->snapshot(); }
    bool reaches(CaptureStatus status) const {
        return waitUntil([&] { return now().status == status; });
    }
    bool isCleanedUp() const {
        return waitUntil([&] { return archiveFiles().empty(); });
    }
    std::optional<CaptureAssetEvidence> evidence() const {
        return library->database().read([&](auto& db) { return CaptureAssetEvidenceStore::read(id, db); });
    }

    const Uuid intent = Uuid::random();
    const ExecutorPtr caller = makeSerialExecutor("caller");
    std::atomic<std::int64_t> freeBytes = CaptureSpace::startMinimum;
    std::shared_ptr<NotingTee> tee;
    std::unique_ptr<ArchivingRecorder> recorder;
};

} // namespace orvane::test
