#pragma once

#include "core/capture/CaptureFormat.h"
#include "core/capture/CaptureSourceSelection.h"

namespace orvane {

ORVANE_ENUM(CaptureStatus, idle, requesting, recording, paused, interrupted, finalizing, saved, savedPartial, error);

// Why a capture was refused, was interrupted or failed.
ORVANE_ENUM(CaptureInterruption, denied, restricted, noDevice, formatChanged, queueOverflow, disconnected, sleep,
            storage, codec, cancelled, invalidSamples, resourceLimit, stopUnconfirmed, lowDisk, readOnlyLibrary,
            noSoundServer, libraryBusy, libraryCutOff);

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
    // The disk lags: more than two seconds of audio wait in memory for it, and a death of the program now would lose
    // more than that.
    bool archiveBehind = false;
    // Memory is full as well, and audio that does not fit is being dropped.
    bool droppingAudio = false;

    // Whether the audio that waits in memory for the disk, `waitingSeconds` of it, is more than a death of the program
    // may lose. What is in the chunk files is kept by a death, however far their flushes trail.
    static bool isArchiveBehind(double waitingSeconds) { return waitingSeconds > 2; }

    // In seconds.
    double duration() const { return format ? format->seconds(frames) : 0; }
    bool operator==(const CaptureSnapshot&) const = default;
};

} // namespace orvane
