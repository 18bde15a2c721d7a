#pragma once

#include "core/post/ProviderSpeakerNames.h"

namespace orvane {
struct SummaryManifest;
}

// Failures are ProviderSpeakerNamesError, and leave no partial result.
namespace orvane::ProviderSpeakerNamesRules {

inline constexpr std::size_t maximumTargets = 1024;
inline constexpr std::size_t maximumRawLabelBytes = 1024;
inline constexpr std::size_t maximumAnnotations = 20'000;

void validate(const ProviderSpeakerKey& key);

// In the order of their first appearance. Speech that a model could not attribute to anyone is not among them.
std::vector<ProviderSpeakerTarget> targets(const ProviderPostPublication& publication);

// "<job>/<chunk>/<attempt>", by which a summary's source names a chunk.
std::string originText(const TranscriptOrigin& origin);

// The named sentences that `manifest` still holds byte for byte; none when it was made from another transcript.
// Also fails as SummaryManifest::validate() and SpeakerRules::validateName() do.
std::vector<ProviderSpeakerAnnotation> annotations(const ProviderPostPublication& publication,
                                                   const std::vector<ProviderSpeakerAlias>& aliases,
                                                   const SummaryManifest& manifest);

} // namespace orvane::ProviderSpeakerNamesRules
