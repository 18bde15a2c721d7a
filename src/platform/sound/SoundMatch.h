#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvane {

// By how many frames `later` holds the sound of `earlier` later than `earlier` does, where two tracks heard the same
// moments: `earlier` holds some frames of one, and `later` the same frames of the other and `most` more on each side.
// Of the offsets within `most`, the one at which the two match best; where several match as well, as the periods of a
// steady tone do, the one nearest to none. None where either is next to silent, or nowhere do they match: another
// sound that one of them holds beside the other's may be louder. Both are interleaved with `channels`.
std::optional<std::int64_t> offsetOfSameSound(std::span<const float> earlier, std::span<const float> later,
                                              int channels, std::int64_t most);

} // namespace orvane
