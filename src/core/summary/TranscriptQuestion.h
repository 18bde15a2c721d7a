#pragma once

#include "core/providers/ProviderFields.h"
#include "core/summary/SummaryRequest.h"
#include "core/summary/TranscriptExcerpt.h"

// Asks the summary provider one question about an excerpt. Both fail as ChatCompletion does.
namespace orvane::TranscriptQuestion {

inline constexpr std::size_t maximumCharacters = 600;

SummaryRequest request(const ProviderFields& fields, const TranscriptExcerpt& excerpt, std::string_view question,
                       std::string_view secret);

// The trimmed answer: outside text, to be shown as it is. Fails with outputTruncated, refused, answerTooLong or
// invalidResponse.
std::string decode(std::string_view reply);

} // namespace orvane::TranscriptQuestion
