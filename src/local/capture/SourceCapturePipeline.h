#pragma once

#include "local/capture/SourceAudioMixer.h"
#include "local/capture/SourceCaptureBuffer.h"
#include "local/capture/SourceCaptureWriter.h"

#include <tuple>

namespace orvane {

// The road of a capture's packets: onto the timeline, into the archive, and through the epoch's mixer into the archive
// again. Not thread-safe.
class SourceCapturePipeline {
public:
    // Is told of each packet of the mix that the archive has taken.
    using MixHandler = std::function<void(const CapturePacket&)>;

    SourceCapturePipeline(SourceCaptureWriter writer, MixHandler onMix)
        : writer_(std::move(writer)), onMix_(std::move(onMix)) {}

    SourceCaptureWriter& writer() { return writer_; }
    const SourceCaptureTimeline& timeline() const { return writer_.manifest().timeline; }
    void markPartial() { writer_.timeline().markPartial(); }
    std::size_t sourceGaps() const { return sourceGaps_; }
    // Whether audio of a source went missing while the capture went on.
    bool missedAudio() const { return missedAudio_; }
    // Grows with each pass that found more audio missing than the one before.
    std::int64_t losses() const { return losses_; }

    void beginEpoch(Uuid id, std::int64_t hostStart);
    // Takes up to `packetBudget` packets. A failure closes `queue`; after one of Error<SourceCaptureError>, the audio
    // that is left is kept in the archive as unmapped. After any other, as of a full disk, the packet that failed and
    // those behind it wait for catchUp(), and the epoch's mix is given up: saving makes it again from the sources.
    void consume(SourceCaptureBuffer& queue, std::size_t packetBudget);
    // Writes what waits behind a failed write, and may be tried again.
    void catchUp(SourceCaptureBuffer& queue);
    // Completes the epoch's mix, and makes everything so far durable. It may be called again.
    void closeEpoch();

private:
    // The recorded start, and whether a gap precedes it.
    struct Placed {
        SourceCapturePacket packet;
        std::int64_t start = 0;
        bool afterGap = false;
    };

    std::pair<std::int64_t, bool> map(const SourceCapturePacket& packet);
    void saveMix(const std::vector<CapturePacket>& packets);
    void preserveRest(std::optional<SourceCapturePacket> current, SourceCaptureBuffer& queue);

    SourceCaptureWriter writer_;
    MixHandler onMix_;
    std::optional<SourceAudioMixer> mixer_;
    // Placed on the timeline, but not yet in the archive.
    std::optional<Placed> waiting_;
    std::size_t sourceGaps_ = 0;
    bool missedAudio_ = false;
    // What the last pass found missing in the epoch: its gaps, the audio dropped here and by the server, and whether a
    // source went on without the other.
    std::tuple<std::size_t, std::int64_t, std::int64_t, bool> missing_;
    std::int64_t losses_ = 0;
};

} // namespace orvane
