#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane {

// Samples that were read from 16 bits come back unchanged; those beyond full scale are clipped.
std::vector<std::int16_t> toPcm16(std::span<const float> samples);
// The same at 24 bits, laid in the upper bits of 32 as FFmpeg's encoders take them: samples read from 24 bits or
// fewer come back unchanged.
std::vector<std::int32_t> toPcm24(std::span<const float> samples);

// A CAF file of float samples in `format` that our writer began and never finished holds its audio up to its end; one
// that it finished holds the frames its header gives, and an empty one, which it had not begun to write, holds none.
// The first gives those frames, the second cuts it to `frames` of them, writes their number into its header and
// flushes it. Both fail with AudioError::invalidAudio for any other file, which they leave as it was.
std::int64_t unfinishedCafFrames(const FileDescriptor& file, AudioFormat format);
void finishUnfinishedCaf(const FileDescriptor& file, AudioFormat format, std::int64_t frames);

} // namespace orvane
