/*
 * Gives library value types such as LibraryPath their reasons for rejecting input.
 */
#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(AudioDomainError, invalidMetadata, invalidPath, invalidTitle, invalidPosition, invalidWaveform,
            incompleteFrames);

} // namespace orvane
