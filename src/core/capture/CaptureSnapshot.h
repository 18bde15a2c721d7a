#pragma once

#include "core/capture/CaptureFormat.h"
#include "core/capture/CaptureSourceSelection.h"

namespace orvane {

ORVANE_ENUM(CaptureStatus, idle, requesting, recording, paused, interrupted, finalizing, saved, savedPartial, error);

// Why a capture was refused, was interrupted or failed.
ORVANE_ENUM(CaptureInterruption, denied, restricted, noDevice, formatChanged, queueOverflow, disconnected, sleep,
            storage, codec, cancelled, invalidSamples, resourceLimit, stopUnconfirmed, lowDisk, readOnlyLibrary,
            noSoundServer);

// Which microphone feeds a capture.
struct MicrophoneRoute {
    enum class Kind { selected, switched, unavailable };

    Kind kind = Kind::selected;
    // The device that the input moved to.
    std::string name;

    static MicrophoneRoute selected() { return {}; }
    static MicrophoneRoute switched(std::string name) { return {Kind::switched, std::move(name)}; }
    static MicrophoneRoute unavailable() { return {Kind::unavailable}; }

    bool isUnavailable() const { return kind == Kind::unavailable; }
    bool operator==(const MicrophoneRoute&) const = default;
};

// What a recorder publishes about its capture.
struct CaptureSnapshot {
    CaptureStatus status = CaptureStatus::idle;
    std::optional<Uuid> sessionID;
    Uuid generation;
    std::optional<CaptureFormat> format;
    // Accepted since the start, across pauses.
    std::int64_t frames = 0;
    // The meter, from 0 to 1.
    float level = 0;
    std::optional<CaptureInterruption> interruption;
    // Absent when the microphone is recorded alone, as a single track.
    std::optional<CaptureSourceSelection> sourceSelection;
    MicrophoneRoute microphoneRoute;
    // The sound server has gone, and with it every source: what is recorded meanwhile is silence.
    bool soundServerAway = false;
    // Present only when the disk is nearly full.
    std::optional<int> remainingMinutes;
    double quietSeconds = 0;
    // The disk lags: more audio than the open chunk's two seconds waits in memory or for its flush, and a crash now
    // would lose more than that.
    bool archiveBehind = false;

    // Whether audio that waits for the disk, `waitingSeconds` of it in memory and `trailingSeals` seals of chunks
    // that are written but not yet flushed, is more than a crash may lose. Each seal trails by about a second of
    // audio, since there are two for each two-second chunk.
    static bool isArchiveBehind(double waitingSeconds, std::size_t trailingSeals) {
        return waitingSeconds + static_cast<double>(trailingSeals) > 2;
    }

    // In seconds.
    double duration() const { return format ? format->seconds(frames) : 0; }
    bool operator==(const CaptureSnapshot&) const = default;
};

} // namespace orvane
