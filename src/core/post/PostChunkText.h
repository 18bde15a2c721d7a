#pragma once

#include "base/JsonFields.h"
#include "base/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The attempt at one chunk that produced a text.
struct TranscriptOrigin {
    Uuid jobID;
    Uuid chunkID;
    Uuid attemptID;
    std::int64_t configurationRevision = 0;

    bool operator==(const TranscriptOrigin&) const = default;
    ORVANE_JSON_FIELDS(jobID, chunkID, attemptID, configurationRevision)
};

struct PostSentence {
    Uuid id = Uuid::random();
    std::string text;
    // Seconds from the start of the recording, not of the chunk.
    std::optional<double> start;
    std::optional<double> end;
    std::optional<std::string> providerSpeakerID;
    TranscriptOrigin origin;

    // Whether the times are a span. A sentence counts as timed only when this holds.
    bool canSeek() const;
    // A provider's speaker label means something only within one attempt; this key means it anywhere.
    std::optional<std::string> speakerNamespace() const;

    bool operator==(const PostSentence&) const = default;
    ORVANE_JSON_FIELDS(id, text, start, end, providerSpeakerID, origin)
};

// How much of a chunk's text carries times.
ORVANE_ENUM(TranscriptCoverage, untimed, partial, complete);

// The transcript of one chunk, whichever engine made it.
struct PostChunkText {
    std::string fullText;
    std::vector<PostSentence> sentences;
    TranscriptCoverage coverage = TranscriptCoverage::untimed;
    TranscriptOrigin origin;
    // True when the engine was allowed to use participants' names as its speaker labels.
    std::optional<bool> namedSpeakers;

    bool hasText() const { return !fullText.empty() || !sentences.empty(); }

    bool operator==(const PostChunkText&) const = default;
    ORVANE_JSON_FIELDS(fullText, sentences, coverage, origin, namedSpeakers)
};

// What a list of recordings needs of a chunk whose text it does not hold, made from the chunk as it reads back.
struct PostChunkOutline {
    TranscriptCoverage coverage = TranscriptCoverage::untimed;
    TranscriptOrigin origin;
    std::optional<bool> namedSpeakers;
    bool hasText = false;
    // The speaker labels of its sentences, each once, in the order in which they first come.
    std::vector<std::string> labels;
    // Whether a sentence names another attempt than the chunk's.
    bool foreignSentences = false;

    static PostChunkOutline of(const PostChunkText& chunk);
    // The chunk without its text: no sentences, or with `labelled` one for each label, which holds only that.
    PostChunkText chunk(bool labelled = false) const;

    bool operator==(const PostChunkOutline&) const = default;
    ORVANE_JSON_FIELDS(coverage, origin, namedSpeakers, hasText, labels, foreignSentences)
};

} // namespace orvane
