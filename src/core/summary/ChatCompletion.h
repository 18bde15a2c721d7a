#pragma once

#include "base/JsonFields.h"
#include "core/providers/ProviderFields.h"
#include "core/summary/SummaryError.h"
#include "core/summary/SummaryRequest.h"

#include <optional>

// The chat-completions exchange that summaries, titles and questions share.
namespace orvane::ChatCompletion {

inline constexpr std::size_t maximumBodyBytes = 131'072;
inline constexpr std::size_t maximumResponseBytes = 262'144;

struct Prompt {
    std::string system;
    std::string user;
    std::int64_t outputTokens = 0;
    // The form of the answer, for the dialect that can enforce one. Null for plain text.
    const Json* schema = nullptr;
    std::string_view schemaName;
    bool escapesSlashes = true;
};

// Fails as endpoints::summary() does, or with invalidSource for an unusable key or too large a body.
SummaryRequest request(const ProviderFields& fields, const Prompt& prompt, std::string_view secret);

// The number of an invalidResponse whose reply was not one chat completion at all (no single choice with a message),
// rather than an answer whose content was wrong.
inline constexpr std::int64_t notACompletion = 1;

// The content of the only choice, which must be a finished answer of the assistant and call no tool; a null content
// is an empty one.
// Fails with `whenCutShort` when the model stopped at its output limit, with refused when it refused or its answer
// was filtered, and otherwise with invalidResponse, numbered notACompletion where the reply had no such choice.
std::string content(const Json& reply, SummaryError whenCutShort = SummaryError::outputTruncated);

// The same for an answer that is used as it is: the reply's size is checked, and no function may be called either.
std::string plainContent(std::string_view replyBytes, SummaryError whenCutShort);

// The answer after the model's reasoning, where it began with a <think> block, trimmed; nullopt where that block
// never closed, so that all of it was reasoning.
std::optional<std::string_view> withoutReasoning(std::string_view content);

// The one JSON object of an answer, also where the model put it in a Markdown fence, after its reasoning in a
// <think> block or after a line of prose. Fails with notInForm when there is no such object.
Json answerObject(std::string_view content);

// The schema of an object with exactly `properties`.
Json objectSchema(const Json& properties);
// Fails with invalidResponse unless `value` is an object with exactly `keys`.
void requireKeys(const Json& value, std::initializer_list<std::string_view> keys);

} // namespace orvane::ChatCompletion
