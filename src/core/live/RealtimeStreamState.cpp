#include "core/live/RealtimeStreamState.h"

#include "core/live/RealtimeSeekCalibration.h"

namespace orvane {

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
