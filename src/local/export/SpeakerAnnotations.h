#pragma once

#include "core/speakers/SpeakerAnalysis.h"

#include <string>

namespace orvane {

// The most that the annotation document of one recording may hold.
inline constexpr std::size_t speakerAnnotationLimit = 2'097'152;

// A complete analysis as a JSON document that lists each turn of a named speaker with that name, for other
// programs to read; docs/formats/speaker-annotations.md describes it. Fails with SpeakerError::invalidOutput for an
// analysis that is not complete or not well formed, with resourceLimit past speakerAnnotationLimit, and with the
// name rules' error for a name that breaks them.
std::string speakerAnnotations(const SpeakerAnalysisSnapshot& snapshot);

} // namespace orvane
