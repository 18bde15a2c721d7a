#pragma once

#include "core/capture/SourceCapturePacket.h"
#include "local/capture/SourceMixStream.h"

#include <map>

namespace orvane {

// Mixes the sources of one epoch into the recording's own track: mono at 48 kHz, with silence where a source has a
// gap. Drain it after each packet, and at the end with `final` until isFinished(). Any failure, an
// Error<SourceCaptureError>, ends its use. Not thread-safe.
class SourceAudioMixer {
public:
    // How far one source may get before the other begins, and the most that one drain gives.
    static constexpr std::int64_t maximumLookaheadFrames = 24'000;

    // `startFrame` is the length of the mix so far.
    SourceAudioMixer(CaptureSourceMode mode, std::int64_t startFrame) : mode_(mode), frames_(startFrame) {}

    // Announces a source ahead of its first packet, which lifts the limit on how far the other may get.
    void open(CaptureSourceRole role, const CaptureFormat& format, std::int64_t recordedStart);
    // The mix waits only half a second for a source that is known to be gone, and else twenty.
    void setAbsent(std::optional<CaptureSourceRole> role) { absent_ = role; }
    void append(const SourceCapturePacket& packet, std::int64_t recordedStart, bool afterGap);
    std::vector<CapturePacket> drain(bool final);

    // The next frame to be given.
    std::int64_t frames() const { return frames_; }
    // Whether audio of a source is missing from the mix.
    bool partial() const { return partial_; }
    // Whether silence stood in for a source that fell behind.
    bool continuedWithoutPeer() const { return continuedWithoutPeer_; }
    bool isFinished() const { return ended_; }

private:
    bool hasAllSources() const { return streams_.size() == rolesOf(mode_).size(); }
    // The least and the greatest end of a stream.
    std::pair<std::int64_t, std::int64_t> ends() const;
    void padLaggingStreams();
    void beginFinishing();
    CapturePacket mixBlock(std::int64_t length);

    CaptureSourceMode mode_;
    std::int64_t frames_;
    std::map<CaptureSourceRole, SourceMixStream> streams_;
    std::optional<CaptureSourceRole> absent_;
    bool partial_ = false;
    bool continuedWithoutPeer_ = false;
    bool finishing_ = false;
    bool ended_ = false;
};

} // namespace orvane
