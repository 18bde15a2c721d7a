#pragma once

#include "core/capture/SourceCaptureMath.h"

#include <map>
#include <set>
#include <vector>

// All times are in nanoseconds. A host time is read from the monotonic clock that stamps the sources' blocks; a
// recorded time is a position in the recording, from which the pauses are cut out.
namespace orvane {

// One run, from a start or a resume to the next pause or stop.
struct SourceCaptureEpoch {
    Uuid id;
    std::int64_t hostStart = 0;
    std::int64_t recordedStart = 0;
    // The furthest that any source has come.
    std::int64_t duration = 0;

    ORVANE_JSON_FIELDS(id, hostStart, recordedStart, duration)
    bool operator==(const SourceCaptureEpoch&) const = default;
};

// Contiguous audio of one source within one epoch.
struct SourceCaptureSpan {
    CaptureSourceRole role = CaptureSourceRole::microphone;
    Uuid epoch;
    std::int64_t hostStart = 0;
    std::int64_t recordedStart = 0;
    std::int64_t frames = 0;
    CaptureFormat format;

    std::int64_t hostEnd() const;

    ORVANE_JSON_FIELDS(role, epoch, hostStart, recordedStart, frames, format)
    bool operator==(const SourceCaptureSpan&) const = default;
};

// How the blocks of a capture's sources line up. An operation fails with Error<SourceCaptureError> and then has
// changed nothing. Reading one from JSON validates it.
class SourceCaptureTimeline {
public:
    static constexpr std::size_t maximumSpans = 21'600;
    static constexpr std::size_t maximumEpochs = 1024;
    static constexpr std::size_t maximumGaps = 1024;
    // How far beyond the other source a stalled one may come back.
    static constexpr std::int64_t maximumGapNanoseconds = 60'000'000'000;
    // How late after the start of an epoch a source may begin.
    static constexpr std::int64_t lookaheadNanoseconds = 500'000'000;

    explicit SourceCaptureTimeline(CaptureSourceSelection selection) : selection_(std::move(selection)) {}

    void beginEpoch(Uuid id, std::int64_t hostStart);
    // Places a block in the open epoch and gives its recorded start. It must join the source's last block to within
    // a frame; with `allowGap` one of two sources may also skip ahead, which makes the capture partial.
    std::int64_t accept(CaptureSourceRole role, Uuid epoch, std::int64_t hostStart, std::int64_t frames,
                        const CaptureFormat& format, bool allowGap = false);
    // Makes the capture partial when a source delivered nothing in the open epoch.
    void endEpoch();
    void markPartial() { partial_ = true; }
    void validate() const;

    const CaptureSourceSelection& selection() const { return selection_; }
    const std::vector<SourceCaptureEpoch>& epochs() const { return epochs_; }
    const std::vector<SourceCaptureSpan>& spans() const { return spans_; }
    // Whether a source began more than a frame after the start of an epoch.
    bool leadingDelay() const { return leadingDelay_; }
    // Whether audio of a selected source is missing somewhere.
    bool partial() const { return partial_; }

    std::int64_t durationNanoseconds() const;
    std::map<CaptureSourceRole, CaptureFormat> formats() const;
    // The frames that `role` delivered, in its own format.
    std::int64_t frames(CaptureSourceRole role) const;
    std::set<CaptureSourceRole> presentRolesForCurrentEpoch() const;
    // Whether one source had audio for a while when the other had none. Sources that were missing at the same times
    // do not count.
    bool hasTimeWithOneSource() const;

    Json toJson() const;
    static SourceCaptureTimeline fromJson(const Json& json);
    bool operator==(const SourceCaptureTimeline&) const = default;

private:
    void openFirstSpan(const SourceCaptureSpan& block);
    void continueSpan(SourceCaptureSpan& span, const SourceCaptureSpan& block, bool allowGap);
    bool isGap(const SourceCaptureSpan& previous, std::int64_t start, const SourceCaptureEpoch& epoch) const;
    void validateEpochs() const;
    void validateSpanStart(const SourceCaptureSpan& span, const SourceCaptureSpan* previous,
                           const SourceCaptureEpoch& epoch) const;
    bool hasTwoSources() const { return selection_.mode() == CaptureSourceMode::both; }

    CaptureSourceSelection selection_;
    std::vector<SourceCaptureEpoch> epochs_;
    std::vector<SourceCaptureSpan> spans_;
    bool leadingDelay_ = false;
    bool partial_ = false;
};

} // namespace orvane
