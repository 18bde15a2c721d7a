#pragma once

#include "core/post/PostChunkText.h"
#include "core/providers/ProviderConfiguration.h"

namespace orvane {

// A failed or interrupted job can be resumed. A cancelled one never runs again, but a new job may continue it.
ORVANE_ENUM(PostJobStatus, running, failed, interrupted, cancelled, complete);

// How the last run of a stopped job failed, kept with the job so that it is told alike whenever and after whichever
// launch the job is looked at again.
struct PostJobFailure {
    // What the user was told.
    std::string notice;
    // Whether each run of the job was seen to cost nothing.
    bool unbilled = false;

    bool operator==(const PostJobFailure&) const = default;
    ORVANE_JSON_FIELDS(notice, unbilled)
};

// One transcription of one recording, as it stood when it was read. Frames are counted at 16 kHz.
struct PostJobSnapshot {
    Uuid id;
    Uuid recordingID;
    std::string fingerprint;
    ProviderConfiguration configuration;
    PostJobStatus status = PostJobStatus::running;
    // Of a job that has stopped, only what a retry would keep.
    std::int64_t completedFrames = 0;
    std::int64_t totalFrames = 0;
    // Raised by each commit.
    std::int64_t revision = 0;
    // The finished chunks, in order.
    std::vector<PostChunkText> documents;
    // The longest chunk since an answer was cut short; 0 when chunks cannot be shortened any further.
    std::optional<std::int64_t> geminiFrameLimit;
    // How its last run failed, where that was recorded; a job that runs again has none until it fails again.
    std::optional<PostJobFailure> failure;

    bool geminiRetryExhausted() const { return geminiFrameLimit == 0; }
    PostJobSnapshot cancelledSnapshot() const;
    // Whether the job has stopped and may go on. An exhausted one must be cancelled, and then sent elsewhere.
    bool canRetry(const std::optional<ProviderConfiguration>& with) const;

    bool operator==(const PostJobSnapshot&) const = default;
};

} // namespace orvane
