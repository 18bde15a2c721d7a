#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// Why a live transcript does not cover all of its recording. Stored as its number.
enum class RealtimeGapReason {
    overflow = 1,
    contention,
    format,
    discontinuity,
    invalidSamples,
    network,
    cancelled,
    recovery
};

std::optional<RealtimeGapReason> realtimeGapReason(std::int64_t number);

} // namespace orvane
