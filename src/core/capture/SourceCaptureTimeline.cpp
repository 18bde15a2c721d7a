/*
 * Records when each source was heard, as epochs that follow one another and spans of unbroken
 * audio within them. An epoch is opened with beginEpoch, grows with each accepted block and is
 * closed with endEpoch, which notes whether a source was missing. Recorded time leaves out the
 * pauses between epochs. A timeline read from JSON has to pass validate, which applies much the
 * same rules to the finished lists.
 */
#include "core/capture/SourceCaptureTimeline.h"

#include "base/Json.h"
#include "base/Numbers.h"

#include <algorithm>
#include <tuple>

namespace orvane {

namespace {

using enum SourceCaptureError;
using SourceCaptureMath::frameTolerance;

std::int64_t add(std::int64_t a, std::int64_t b, SourceCaptureError onOverflow) {
    const auto sum = checkedAdd(a, b);
    require(sum.has_value(), onOverflow);
    return *sum;
}

template <class T>
std::vector<T> boundedList(const Json& object, std::string_view key, std::size_t limit) {
    const auto& list = member(object, key);
    // The size is checked before the entries are converted, so that an oversized list costs no
    // further work.
    require(!list.is_array() || list.size() <= limit, resourceLimit);
    return fromJson<std::vector<T>>(list);
}

// How far the spans of one epoch reach, and how exactly that is known.
struct EpochReach {
    const SourceCaptureEpoch* epoch = nullptr;
    std::int64_t end = 0;
    std::int64_t tolerance = 0;

    // Checks one span against its epoch and widens the reach. The recorded start must match to the
    // nanosecond, while the end may pass that of the epoch by the span's tolerance.
    void add(const SourceCaptureSpan& span) {
        require(span.hostStart >= epoch->hostStart, invalidClock);
        const auto offset = span.hostStart - epoch->hostStart;
        const auto spanEnd = orvane::add(offset, SourceCaptureMath::duration(span.frames, span.format), invalidClock);
        const auto spanTolerance = frameTolerance(span.format);
        require(span.recordedStart == orvane::add(epoch->recordedStart, offset, invalidClock), invalidClock);
        require(spanEnd - epoch->duration <= spanTolerance, invalidClock);
        end = std::max(end, spanEnd);
        tolerance = std::max(tolerance, spanTolerance);
    }
};

} // namespace

std::int64_t SourceCaptureSpan::hostEnd() const {
    return add(hostStart, SourceCaptureMath::duration(frames, format), invalidClock);
}

// Walks through the edges of the spans in order of time and measures each stretch in which just
// one source is heard. With the microphone from 0 s and the system from 0.4 s, the stretch begins
// at 0 and the edge at 0.4 s finds it longer than 0.25 s.
bool SourceCaptureTimeline::hasTimeWithOneSource() const {
    // Shorter differences are where the two sources' blocks end.
    constexpr std::int64_t shortest = 250'000'000;
    if (!hasTwoSources())
        return false;
    for (const auto& epoch : epochs_) {
        // The edges of all spans of the epoch, and by how many sources each moves the count.
        std::vector<std::tuple<std::int64_t, CaptureSourceRole, int>> edges;
        for (const auto& span : spans_)
            if (span.epoch == epoch.id) {
                edges.emplace_back(span.hostStart, span.role, 1);
                edges.emplace_back(span.hostEnd(), span.role, -1);
            }
        std::ranges::sort(edges);
        std::map<CaptureSourceRole, int> heard;
        std::optional<std::int64_t> alone;
        for (const auto& [time, role, change] : edges) {
            // Tested before the edge is applied, because the stretch lasts up to this edge.
            if (alone && time - *alone >= shortest)
                return true;
            heard[role] += change;
            const bool one = (heard[CaptureSourceRole::microphone] > 0) != (heard[CaptureSourceRole::system] > 0);
            // Keeps the start of a stretch that goes on, and forgets it once both sources or
            // neither are heard.
            alone = one ? std::optional(alone.value_or(time)) : std::nullopt;
        }
    }
    return false;
}

void SourceCaptureTimeline::beginEpoch(Uuid id, std::int64_t hostStart) {
    const auto earliest = epochs_.empty() ? 0 : add(epochs_.back().hostStart, epochs_.back().duration, invalidClock);
    const bool isNew = std::ranges::find(epochs_, id, &SourceCaptureEpoch::id) == epochs_.end();
    require(hostStart >= earliest && epochs_.size() < maximumEpochs && isNew, invalidClock);
    // After an epoch at host time 5 s that lasted 10 s, one that begins at 60 s is recorded from
    // 10 s on.
    epochs_.push_back({.id = id, .hostStart = hostStart, .recordedStart = durationNanoseconds()});
}

std::int64_t SourceCaptureTimeline::accept(CaptureSourceRole role, Uuid epoch, std::int64_t hostStart,
                                           std::int64_t frames, const CaptureFormat& format, bool allowGap) {
    require(hasRole(selection_.mode(), role) && !epochs_.empty() && epochs_.back().id == epoch, staleEpoch);
    auto& open = epochs_.back();
    require(hostStart >= open.hostStart && frames >= 1, invalidClock);
    const auto length = SourceCaptureMath::duration(frames, format);
    // Looks through earlier epochs too, so a source must keep its format for the whole recording.
    const auto newest = std::ranges::find(spans_.rbegin(), spans_.rend(), role, &SourceCaptureSpan::role);
    require(newest == spans_.rend() || newest->format == format, invalidFormat);

    const auto offset = hostStart - open.hostStart;
    const auto duration = std::max(open.duration, add(offset, length, resourceLimit));
    // Checked here so that later sums of an epoch's start and duration cannot overflow.
    require(checkedAdd(open.recordedStart, duration) && checkedAdd(open.hostStart, duration), resourceLimit);
    const SourceCaptureSpan block{role, epoch, hostStart, open.recordedStart + offset, frames, format};
    if (newest == spans_.rend() || newest->epoch != epoch)
        openFirstSpan(block);
    else
        continueSpan(*newest, block, allowGap);
    // Has to come last: the check for a gap measures from how far the epoch reached before this
    // block.
    open.duration = duration;
    return block.recordedStart;
}

void SourceCaptureTimeline::openFirstSpan(const SourceCaptureSpan& block) {
    const auto offset = block.hostStart - epochs_.back().hostStart;
    // A source may begin late only within the lookahead; after that it counts as missing.
    require(offset <= lookaheadNanoseconds, missingSource);
    require(spans_.size() < maximumSpans, resourceLimit);
    if (offset > frameTolerance(block.format)) {
        leadingDelay_ = true;
        // With a single source nothing else fills the time before it, so the recording is partial.
        partial_ = partial_ || !hasTwoSources();
    }
    spans_.push_back(block);
}

void SourceCaptureTimeline::continueSpan(SourceCaptureSpan& span, const SourceCaptureSpan& block, bool allowGap) {
    // The block is compared with the end that follows from the span's start and frame count, so
    // that small deviations cannot add up unnoticed from block to block.
    if (std::abs(block.hostStart - span.hostEnd()) <= frameTolerance(block.format)) {
        span.frames = add(span.frames, block.frames, resourceLimit);
        return;
    }
    // A block that starts too early overlaps the span and fails here as well, since it is no gap.
    require(allowGap && spans_.size() < maximumSpans && isGap(span, block.hostStart, epochs_.back()), discontinuity);
    partial_ = true;
    spans_.push_back(block);
}

// A gap needs a second source that can carry the time meanwhile, and may start only so far beyond
// the reach of the epoch. While recording that is the reach so far; in validate it is the final
// one, which makes the last condition more lenient.
bool SourceCaptureTimeline::isGap(const SourceCaptureSpan& previous, std::int64_t start,
                                  const SourceCaptureEpoch& epoch) const {
    return start - previous.hostEnd() > frameTolerance(previous.format) && hasTwoSources() &&
           start - epoch.hostStart - epoch.duration <= maximumGapNanoseconds;
}

void SourceCaptureTimeline::endEpoch() {
    if (!epochs_.empty() && presentRolesForCurrentEpoch().size() < rolesOf(selection_.mode()).size())
        partial_ = true;
}

void SourceCaptureTimeline::validate() const {
    require(epochs_.size() <= maximumEpochs && spans_.size() <= maximumSpans, resourceLimit);
    std::map<Uuid, EpochReach> reaches;
    // The insertion fails for an id that is already there, so no two epochs share one.
    for (const auto& epoch : epochs_)
        require(reaches.emplace(epoch.id, EpochReach{&epoch}).second, resourceLimit);
    validateEpochs();

    const auto roleFormats = formats();
    std::map<std::pair<CaptureSourceRole, Uuid>, const SourceCaptureSpan*> newest;
    for (const auto& span : spans_) {
        require(hasRole(selection_.mode(), span.role) && span.frames >= 1 && reaches.contains(span.epoch),
                invalidClock);
        auto& reach = reaches.at(span.epoch);
        reach.add(span);
        require(span.format == roleFormats.at(span.role), invalidClock);
        // The exchange hands over the previous span of the same source and epoch, or null for the
        // first, and puts this one in its place.
        validateSpanStart(span, std::exchange(newest[{span.role, span.epoch}], &span), *reach.epoch);
    }
    // Each pair of source and epoch has one entry in `newest`, so every further span stands for a
    // gap: five spans over three pairs make two.
    require(spans_.size() - newest.size() <= maximumGaps, resourceLimit);
    for (const auto& [id, reach] : reaches)
        require(std::abs(reach.epoch->duration - reach.end) <= reach.tolerance, invalidClock);
}

void SourceCaptureTimeline::validateEpochs() const {
    // Starting from 0 also refuses a negative host start.
    std::int64_t previousEnd = 0;
    std::int64_t total = 0;
    for (const auto& epoch : epochs_) {
        // Epochs may leave time between them on the host clock, but in the recording each must
        // begin exactly where the one before it ended.
        require(epoch.hostStart >= previousEnd && epoch.recordedStart == total && epoch.duration >= 0, invalidClock);
        previousEnd = add(epoch.hostStart, epoch.duration, invalidClock);
        total = add(total, epoch.duration, resourceLimit);
    }
}

void SourceCaptureTimeline::validateSpanStart(const SourceCaptureSpan& span, const SourceCaptureSpan* previous,
                                              const SourceCaptureEpoch& epoch) const {
    if (previous)
        return require(partial_ && isGap(*previous, span.hostStart, epoch), discontinuity);
    const bool mayBeLate = leadingDelay_ && (hasTwoSources() || partial_);
    // Without a noted delay the first span must start with its epoch, to within a frame or so.
    const auto latest = mayBeLate ? lookaheadNanoseconds : std::min(lookaheadNanoseconds, frameTolerance(span.format));
    require(span.hostStart - epoch.hostStart <= latest, invalidClock);
}

std::int64_t SourceCaptureTimeline::durationNanoseconds() const {
    return epochs_.empty() ? 0 : epochs_.back().recordedStart + epochs_.back().duration;
}

std::map<CaptureSourceRole, CaptureFormat> SourceCaptureTimeline::formats() const {
    std::map<CaptureSourceRole, CaptureFormat> result;
    for (const auto& span : spans_)
        result.try_emplace(span.role, span.format);
    return result;
}

std::int64_t SourceCaptureTimeline::frames(CaptureSourceRole role) const {
    std::int64_t total = 0;
    for (const auto& span : spans_)
        total += span.role == role ? span.frames : 0;
    return total;
}

std::set<CaptureSourceRole> SourceCaptureTimeline::presentRolesForCurrentEpoch() const {
    std::set<CaptureSourceRole> roles;
    for (const auto& span : spans_) {
        // There must be an epoch if there are spans, which holds because accept takes no block
        // before beginEpoch.
        if (span.epoch == epochs_.back().id)
            roles.insert(span.role);
    }
    return roles;
}

Json SourceCaptureTimeline::toJson() const {
    auto json = Json::object();
    setField(json, "selection", selection_);
    setField(json, "epochs", epochs_);
    setField(json, "spans", spans_);
    setField(json, "leadingDelay", leadingDelay_);
    setField(json, "partial", partial_);
    return json;
}

SourceCaptureTimeline SourceCaptureTimeline::fromJson(const Json& json) {
    SourceCaptureTimeline timeline(field<CaptureSourceSelection>(json, "selection"));
    timeline.epochs_ = boundedList<SourceCaptureEpoch>(json, "epochs", maximumEpochs);
    timeline.spans_ = boundedList<SourceCaptureSpan>(json, "spans", maximumSpans);
    timeline.leadingDelay_ = field<bool>(json, "leadingDelay");
    timeline.partial_ = field<bool>(json, "partial");
    // Runs before the timeline is handed out, so callers do not get one that breaks the rules.
    timeline.validate();
    return timeline;
}

} // namespace orvane
