#pragma once

#include "platform/files/Files.h"

#include <functional>
#include <vector>

// What the benchmarks of the recorders share.
namespace orvane::bench {

inline constexpr int recordingRate = 48'000;
inline constexpr int recordedSeconds = 2 * 3600;
inline constexpr int loopSeconds = 60;
// A recording is heard in real time, so each chunk of it is written, sealed and encoded long before the next has been
// heard. A feed gives this much and then waits until the work on it has ended, so that two hours measure what a
// recording keeps, not the backlog of queued audio and seals that only audio given far faster than it is heard makes.
inline constexpr int pacedSeconds = 2;
void keepPace();

// A loop of something like speech in a room, so that the encoder has real work. Each `voice` is another.
std::vector<float> speechLoop(int channels = 1, int voice = 1);

// The processor seconds in which ffmpeg encodes recordedSeconds of `loop` as we do.
double referenceEncoding(const TemporaryFolder& folder, std::span<const float> loop, int channels = 1);

// Calls `playLoop` for recordedSeconds and then `save`, and prints the rows against the `reference` seconds.
void measureRecording(std::string_view what, double reference, const std::function<void()>& playLoop,
                      const std::function<void()>& save);

} // namespace orvane::bench
