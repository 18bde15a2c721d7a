#pragma once

#include "core/live/RealtimeSeekCalibration.h"
#include "core/summary/SummaryFact.h"
#include "core/summary/SummaryManifest.h"

#include <functional>
#include <stop_token>

// Proves, against the library as it is now, where live text lies in the saved audio.
// Every call reads the whole audio file, so none belongs on a worker that others wait for.
namespace orvane {

class LocalLibrary;

// The stored evidence of a capture; nothing unless the recording's file is still the one that it describes.
std::optional<CaptureAssetEvidence> captureAssetEvidence(const LocalLibrary& library, const Uuid& recordingID,
                                                         const std::stop_token& stop = {});
std::optional<RealtimeSeekEvidence> realtimeSeekEvidence(const LocalLibrary& library, const Uuid& jobID,
                                                         const std::stop_token& stop = {});

// Fails with RealtimeError::conflict unless `document` is the stored one and its map still holds for the file.
RealtimeSeekRange resolveRealtimeSeek(const LocalLibrary& library, const RealtimeSentence& sentence,
                                      const RealtimeDocument& document, const std::stop_token& stop = {});

// The same for a quote in a summary of a live transcript. `currentManifest` builds the manifest of the same recording,
// kind and scope anew. Fails with SummaryError::conflict when that differs, or the quote is not in just one sentence.
RealtimeSeekRange resolveRealtimeSummarySeek(const LocalLibrary& library, const SummaryReference& reference,
                                             const SummaryManifest& manifest,
                                             const std::function<SummaryManifest()>& currentManifest,
                                             const std::stop_token& stop = {});

} // namespace orvane
