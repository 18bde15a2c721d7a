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

// The same, for the very frame after the last of `earlier`, where `later` may lie further off than a stretch as short
// as `near` frames tells apart, as a voice's or a note's periods repeat within it, and where the two may drift apart by
// a few frames along `earlier`, as tracks that the clock's resampling lays at rates a little apart do: the whole of
// `earlier`, within `most`, tells which of those repeats it is, and its last `near` frames, within `nearMost` of that,
// the frame at its end. None where the whole does not match.
std::optional<std::int64_t> offsetOfSameSoundAtEnd(std::span<const float> earlier, std::span<const float> later,
                                                   int channels, std::int64_t most, std::int64_t near,
                                                   std::int64_t nearMost);

} // namespace orvane
