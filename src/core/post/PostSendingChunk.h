#pragma once

#include "core/library/LibraryPath.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/providers/ProviderConfiguration.h"

namespace orvane {

// The audio of one chunk, ready to be sent. Frames are counted at 16 kHz from the start of the recording.
struct PreparedPostAudio {
    // A WAV file of its own, or the job's copy of an M4A recording that goes whole.
    LibraryPath path;
    std::int64_t startFrame = 0;
    std::int64_t frameCount = 0;
    bool reachedEnd = false;
    GeminiPostProtocol::AudioType type = GeminiPostProtocol::AudioType::wav;
    // The SHA-256 of the file.
    std::string digest;
};

// A chunk that one attempt has claimed.
struct PostSendingChunk {
    Uuid jobID;
    Uuid chunkID;
    Uuid attemptID;
    Uuid runID;
    PreparedPostAudio audio;
    ProviderConfiguration configuration;

    TranscriptOrigin origin() const { return {jobID, chunkID, attemptID, configuration.revision()}; }
    PostChunkSpan span() const { return {origin(), audio.startFrame, audio.frameCount}; }
};

} // namespace orvane
