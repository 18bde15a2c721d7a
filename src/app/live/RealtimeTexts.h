#pragma once

#include "core/live/RealtimeJobSnapshot.h"

#include <exception>
#include <string>

namespace orvane {

// Any error that ends or refuses live transcription, as a sentence for the user; `onDevice` for an engine that runs
// on this machine.
std::string realtimeFailureLabel(const std::exception& error, bool onDevice = false);
// Where the live transcripts of a saved recording could not be read again.
std::string savedTranscriptRefreshFailure(const std::exception& error);
// Where a job stands, going by its stored state alone.
std::string realtimePhaseLabel(const RealtimeJobSnapshot& job);
// Names the engine; the state follows it directly.
std::string realtimeEngineLabel(const ProviderFields& fields);

} // namespace orvane
