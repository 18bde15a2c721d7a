#pragma once

#include "base/JsonFields.h"

#include <optional>
#include <string>

// Lenient reading of what transcription services answer.
namespace orvane::replyFields {

// Nothing when `bytes` are not JSON.
std::optional<Json> tryParse(std::string_view bytes);

// `value` when it is an array of nothing but objects, and otherwise null. `value` may be null.
const Json* objects(const Json* value);

// A string as it is, a number in decimal digits, and otherwise nothing. `value` may be null.
std::optional<std::string> label(const Json* value);

} // namespace orvane::replyFields
