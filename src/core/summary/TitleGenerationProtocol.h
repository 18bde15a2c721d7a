#pragma once

#include "core/providers/ProviderFields.h"
#include "core/summary/SummaryRequest.h"

// Asks the summary provider for a title. Both fail as ChatCompletion does.
namespace orvane::TitleGenerationProtocol {

inline constexpr std::size_t maximumCharacters = 12'000;
inline constexpr std::int64_t maximumOutputTokens = 256;

SummaryRequest request(const ProviderFields& fields, std::string_view transcript, std::string_view secret);

// One trimmed line of at most 80 characters.
std::string decode(std::string_view reply);

} // namespace orvane::TitleGenerationProtocol
