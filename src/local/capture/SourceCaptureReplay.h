#pragma once

#include "core/capture/CapturePacket.h"
#include "core/capture/SourceArchiveManifest.h"
#include "local/library/SafeLibraryPaths.h"

namespace orvane {

// Mixes the sealed chunks of an archive's sources again, as its timeline places them, and hands `write` the mix in
// order. A source that has no chunk in an epoch is silent there.
void replaySources(const SafeLibraryPaths& paths, const SourceArchiveManifest& manifest,
                   const std::function<void(const CapturePacket&)>& write, const std::stop_token& stop);

} // namespace orvane
