#pragma once

#include "core/post/ProviderPostPublication.h"

namespace orvane {
class LocalLibrary;
}

namespace orvane::test {

// Seconds from the start of the recording. A line without them is untimed.
struct TranscriptLine {
    std::string text;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<std::string> speaker;
};

// Its full text is the lines, joined by line feeds.
PostChunkText chunkText(const TranscriptOrigin& origin, const std::vector<TranscriptLine>& lines);

// Gives the recording a complete job with these chunks, newer than any it has, as if a Whisper-compatible server had
// transcribed it. The settings are not touched, and the times need not fit the audio.
ProviderPostPublication publishChunks(const LocalLibrary& library, const Uuid& recordingID,
                                      const std::vector<std::vector<TranscriptLine>>& chunks);

inline ProviderPostPublication publishTranscript(const LocalLibrary& library, const Uuid& recordingID,
                                                 const std::vector<TranscriptLine>& lines) {
    return publishChunks(library, recordingID, {lines});
}

} // namespace orvane::test
