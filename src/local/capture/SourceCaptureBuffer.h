#pragma once

#include "core/capture/CaptureSnapshot.h"
#include "core/capture/SourceCapturePacket.h"
#include "local/capture/MicrophoneAdapter.h"
#include "platform/process/ThreadPriority.h"

#include <deque>
#include <map>
#include <mutex>

namespace orvane {

struct SourceCaptureBufferSnapshot {
    std::optional<Uuid> epoch;
    // Absent while the first system audio is awaited.
    std::optional<std::int64_t> hostStart;
    // Packets of all sources.
    std::size_t queued = 0;
    // Of the source that has the most waiting.
    double queuedSeconds = 0;
    // The most frames that ever waited.
    std::int64_t peakMicrophoneFrames = 0;
    std::int64_t peakSystemFrames = 0;
    // The source that last found no room.
    std::optional<CaptureSourceRole> overflowRole;
    std::int64_t droppedFrames = 0;
    // A source's last offer was dropped for want of room.
    bool dropping = false;
    // Audio that the sound server dropped before it came here, as its backend told.
    std::int64_t lostFrames = 0;
    MicrophoneRoute microphoneRoute;
    bool soundServerAway = false;
    std::optional<SourceCaptureError> interruption;
    bool accepting = true;

    bool queueOverflow() const { return overflowRole && interruption == SourceCaptureError::resourceLimit; }
};

// Hands the audio of a capture's sources from the backend's thread to the recorder, for one epoch. It never makes the
// backend wait: on the first failure it stops accepting for good and keeps the reason. What is queued by then can
// still be taken. Times are nanoseconds of the monotonic clock. Thread-safe.
class SourceCaptureBuffer {
public:
    // Room is counted in slots, each of which takes up to maximumFrames of contiguous audio.
    static constexpr std::int64_t maximumFrames = CapturePacket::maximumFrames;
    // While the disk lags, each source's audio waits here: two minutes at 48 kHz, at most 47 MB of two channels.
    static constexpr std::int64_t maximumSlots = 1'440;
    static constexpr int maximumChannels = 2;
    static constexpr std::int64_t maximumCallbackFrames = 32'768;

    // With a `microphoneFormat`, that of an earlier epoch, a microphone in any other format is converted to it. Each
    // source has room for `slots`.
    SourceCaptureBuffer(CaptureSourceSelection selection, Uuid generation,
                        std::optional<CaptureFormat> microphoneFormat = std::nullopt,
                        std::int64_t slots = maximumSlots);

    // Opens the one epoch; no audio may begin before `hostStart`. For system audio alone, the start may move on to
    // the first block. Fails with SourceCaptureError::invalidClock or invalidSelection.
    void beginEpoch(Uuid id, std::int64_t hostStart, bool anchorAtFirstSystemPacket = false);
    // Whether an offer of `frames` would fit now. A backend that can leave audio with its source asks first, and so
    // outlasts a slow disk.
    bool hasRoomFor(CaptureSourceRole role, std::int64_t frames) const;
    // Takes whole interleaved frames, and says whether all were queued. Audio of another epoch is dropped.
    bool offerBuffer(CaptureSourceRole role, Uuid epoch, std::int64_t hostStart, const CaptureFormat& format,
                     std::span<const float> samples);

    // With both sources, the system audio goes on without the microphone. The route shows a replacement's `name`
    // from its first audio on, or the chosen microphone again when that is back.
    void loseMicrophone();
    void replaceMicrophone(std::string name);
    void restoreMicrophone();
    // The sound server has gone, or answers again. Only what the user is told depends on it.
    void loseSoundServer();
    // Counts audio that the server dropped and the backend put silence in place of.
    void noteLoss(std::int64_t frames);
    void regainSoundServer();
    // A source delivers what cannot be read. That ends the epoch, unless it is only a replacement microphone.
    void rejectFormat(CaptureSourceRole role);

    // Both end the epoch; interrupt() with a reason.
    void close();
    void interrupt(SourceCaptureError reason);

    // Once both sources deliver, drops what does not fit instead of failing, so that one source that runs ahead cannot
    // end the capture; the audio dropped is counted, and makes the capture partial. What fits again is taken at once.
    void enableLiveDualCapacity();
    // The earliest packet of any source; the microphone's on a tie.
    std::optional<SourceCapturePacket> pop();

    const CaptureSourceSelection& selection() const { return selection_; }
    const Uuid& generation() const { return generation_; }
    SourceCaptureBufferSnapshot snapshot() const;

private:
    // The queue of one source.
    struct Ring {
        struct Piece {
            std::int64_t time;
            CapturePacket audio;
            // The number of the slot that holds it, and what that held with it.
            std::int64_t slot;
            std::int64_t slotFrames;
            int slotPieces;
        };

        std::int64_t usedSlots() const { return pieces.empty() ? 0 : pieces.back().slot - pieces.front().slot + 1; }
        // Says whether there was room.
        bool push(std::int64_t time, CapturePacket audio, std::int64_t capacity);

        std::deque<Piece> pieces;
        std::optional<CaptureFormat> format;
        std::int64_t queuedFrames = 0;
        std::int64_t peakFrames = 0;
        // Its last offer found no room. Only what does not fit is dropped: the next that fits is taken.
        bool dropping = false;
        // Live text waits while the recorder falls behind.
        BacklogClaim claim;
    };

    bool offerFromOtherMicrophone(std::int64_t hostStart, const CaptureFormat& format, std::span<const float> samples);
    bool store(CaptureSourceRole role, std::int64_t hostStart, const CaptureFormat& format,
               std::span<const float> samples);
    bool storePieces(CaptureSourceRole role, std::int64_t hostStart, std::span<const float> samples);
    std::int64_t capacity() const;
    void loseRoute();
    bool fail(SourceCaptureError error);

    const CaptureSourceSelection selection_;
    const Uuid generation_;
    const bool convertsMicrophone_;
    const std::int64_t slots_;

    mutable std::mutex mutex_;
    std::map<CaptureSourceRole, Ring> rings_;
    std::optional<Uuid> epoch_;
    std::int64_t anchor_ = 0;
    bool awaitingSystemInput_ = false;
    bool accepting_ = true;
    bool live_ = false;
    std::int64_t droppedFrames_ = 0;
    std::int64_t lostFrames_ = 0;
    MicrophoneRoute route_;
    bool soundServerAway_ = false;
    // The route from the next microphone audio on.
    std::optional<MicrophoneRoute> replacement_;
    std::optional<MicrophoneAdapter> adapter_;
    std::int64_t microphoneEnd_ = 0;
    std::optional<CaptureSourceRole> overflowRole_;
    std::optional<SourceCaptureError> failure_;
};

} // namespace orvane
