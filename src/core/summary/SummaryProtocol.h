#pragma once

#include "core/providers/ProviderFields.h"
#include "core/summary/SummaryFact.h"
#include "core/summary/SummaryManifest.h"
#include "core/summary/SummaryRequest.h"

// A summary in two kinds of stage: one request extracts facts with exact quotes from each unit, and further requests
// merge them. A merged fact inherits the quotes of the facts that it cites, so no quote is ever taken on trust.
namespace orvane::SummaryProtocol {

inline constexpr int maximumRequests = 20;
// Of any status; jobs are never deleted one by one.
inline constexpr int maximumJobsPerRecording = 20;
// What a new job records; every request of a job uses the version that it recorded.
inline constexpr std::string_view promptVersion = "meeting-text-v2";

bool supportsPrompt(std::string_view version);

// The stages in the order of their running. The facts of the last are the summary.
std::vector<SummaryStage> graph(const SummaryManifest& manifest);

// Fails with unavailable for an unknown prompt version, with invalidSource for a stage that is not the manifest's or
// lacks its inputs, and as ChatCompletion::request() does.
SummaryRequest request(const ProviderFields& fields, const SummaryStage& stage, const SummaryManifest& manifest,
                       const SummaryStageFacts& prior, std::string_view secret,
                       std::string_view version = promptVersion);

// The facts of a model's answer, whose one JSON object may be wrapped (ChatCompletion::answerObject). One bad item
// refuses the whole answer, with invalidResponse; an envelope that is not JSON fails with JsonError. Also
// responseTooLarge, outputTruncated, refused and notInForm.
std::vector<SummaryFact> decode(std::string_view reply, const SummaryStage& stage, const SummaryManifest& manifest,
                                const SummaryStageFacts& prior, std::int64_t maximumOutputTokens);

// Fails with invalidResponse unless every quote, owner and date is in the units that it cites, and as
// SummaryManifest::validate() does.
void validateFacts(const std::vector<SummaryFact>& facts, const SummaryManifest& manifest);
// A merge whose every input found nothing. It is not sent, for it can only find nothing too.
bool hasNothingToMerge(const SummaryStage& stage, const SummaryStageFacts& prior);
// As validateFacts(), for what `stage` found after the stages `prior`, as it is kept. An extraction may find nothing in
// its unit, and so may a merge of stages that found nothing, but never the last stage, whose facts are the summary.
void validateResult(const std::vector<SummaryFact>& facts, const SummaryStage& stage, const SummaryManifest& manifest,
                    const SummaryStageFacts& prior);
// Also that they are what decode() can give for `stage`: its ids, and only quotes from its own inputs. Here the last
// stage may find nothing as any other may, and then the transcript holds nothing to summarise.
void validateStage(const std::vector<SummaryFact>& facts, const SummaryStage& stage, const SummaryManifest& manifest,
                   const SummaryStageFacts& prior);

} // namespace orvane::SummaryProtocol
