#pragma once

#include "core/capture/CenteredCaptureMix.h"
#include "core/capture/SourceCaptureTimeline.h"
#include "core/library/AudioMetadata.h"
#include "core/library/LibraryPath.h"

namespace orvane {

// The id of a file that belongs to the capture or track `base`. Deriving it lets recovery find files by themselves.
Uuid captureIdentity(const Uuid& base, std::string_view kind, std::string_view suffix);
// The id of the finished track of one source.
Uuid sourceFinalID(const Uuid& session, CaptureSourceRole role);

// Whether `encoded` is what saving `frames` of `format` gives: 48 kHz, the same channels, and as long within 0.12 s.
bool isEncodingOf(const AudioMetadata& encoded, const CaptureFormat& format, std::int64_t frames);

// One finished track of a capture that keeps its sources apart.
struct SourceAudioAsset {
    // Fails with SourceCaptureError::invalidSamples.
    SourceAudioAsset(std::optional<CaptureSourceRole> source, LibraryPath file, AudioMetadata audio, std::string sha256,
                     std::int64_t bytes);

    // Absent for the mix.
    std::optional<CaptureSourceRole> role;
    LibraryPath path;
    AudioMetadata metadata;
    std::string fingerprint;
    std::int64_t byteCount;

    Json toJson() const;
    static SourceAudioAsset fromJson(const Json& json);
    bool operator==(const SourceAudioAsset&) const = default;
};

// What the library keeps about the sources of a recording. A partial one may lack a source.
struct StoredSourceCapture {
    static constexpr std::size_t maximumBytes = 8'388'608;

    SourceCaptureTimeline timeline;
    std::vector<SourceAudioAsset> sources;
    std::string mixPolicy{CenteredCaptureMix::policy};

    // Fails with Error<SourceCaptureError> unless the sources are those of recording `id` and fit the timeline.
    void validate(const Uuid& id) const;

    Json toJson() const;
    static StoredSourceCapture fromJson(const Json& json);
    bool operator==(const StoredSourceCapture&) const = default;
};

} // namespace orvane
