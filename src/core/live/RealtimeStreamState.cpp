#include "core/live/RealtimeStreamState.h"

#include "core/live/RealtimeAudio.h"
#include "core/live/RealtimeSeekCalibration.h"

namespace orvane {

void addSkippedSpan(std::vector<RealtimeSkippedSpan>& spans, RealtimeSkippedSpan span) {
    auto next = std::ranges::upper_bound(spans, span.startFrame, {}, &RealtimeSkippedSpan::startFrame);
    if (next != spans.begin() && std::prev(next)->endFrame == span.startFrame) {
        --next;
        next->endFrame = span.endFrame;
    } else {
        next = spans.insert(next, span);
    }
    if (const auto after = std::next(next); after != spans.end() && after->startFrame == next->endFrame) {
        next->endFrame = after->endFrame;
        spans.erase(after);
    }
    if (spans.size() <= maximumKeptSkippedSpans)
        return;
    // Beyond the bound, two spans with less than a second heard between them become one; otherwise the shortest skip
    // is forgotten. Joining spans further apart would mark as skipped what was heard, and a stream that skips again
    // and again would soon claim most of what it transcribed. The times stay exact either way, as the recogniser's
    // times count every skipped frame; the spans only say where there is no live text.
    const auto heard = [](auto each) { return std::next(each)->startFrame - each->endFrame; };
    auto closest = spans.begin();
    for (auto each = spans.begin(); std::next(each) != spans.end(); ++each)
        if (heard(each) < heard(closest))
            closest = each;
    if (heard(closest) < RealtimeAudio::sampleRate) {
        closest->endFrame = std::next(closest)->endFrame;
        spans.erase(std::next(closest));
    } else {
        spans.erase(
            std::ranges::min_element(spans, {}, [](const auto& each) { return each.endFrame - each.startFrame; }));
    }
}

std::optional<RealtimeStreamSeal> completedStreamSeal(const RealtimeOrigin& origin, const RealtimeInputSnapshot& input,
                                                      const RealtimeOutputSnapshot& output, std::int64_t sentFrames,
                                                      bool sourceGap, std::vector<RealtimeSkippedSpan> skipped) {
    const bool allConverted = input.format && input.ended && !input.gap && input.queuedPackets == 0 &&
                              input.acceptedSourceFrames == output.sourceFrames;
    if (!allConverted || !output.isDelivered() || output.convertedFrames != sentFrames)
        return std::nullopt;
    const auto gap = sourceGap || !skipped.empty() ? std::optional(RealtimeGapReason::discontinuity) : std::nullopt;
    RealtimeStreamSeal seal{origin, *input.format,     output.sourceFrames, sentFrames, output.conversionEvidence,
                            gap,    std::move(skipped)};
    return isValid(seal) ? std::optional(std::move(seal)) : std::nullopt;
}

} // namespace orvane
