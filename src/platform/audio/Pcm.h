#pragma once

#include "platform/audio/AudioFormat.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane {

// Samples that were read from 16 bits come back unchanged; those beyond full scale are clipped.
std::vector<std::int16_t> toPcm16(std::span<const float> samples);

} // namespace orvane
