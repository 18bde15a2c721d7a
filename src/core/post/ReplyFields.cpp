/*
 * Turns loosely typed reply values into optional results, so that a wrong shape comes back as
 * nothing.
 */
#include "core/post/ReplyFields.h"

#include "base/Json.h"

namespace orvane::replyFields {

std::optional<Json> tryParse(std::string_view bytes) {
    try {
        return parseJson(bytes);
    } catch (const Error<JsonError>&) {
        // Only a JSON error becomes nothing; other exceptions pass through.
        return std::nullopt;
    }
}

const Json* objects(const Json* value) {
    const auto isObject = [](const Json& item) { return item.is_object(); };
    // An empty array passes, since none of its items is a non-object.
    return value && value->is_array() && std::all_of(value->begin(), value->end(), isObject) ? value : nullptr;
}

std::optional<std::string> label(const Json* value) {
    if (value && value->is_string())
        return fromJson<std::string>(*value);
    if (value && value->is_number())
        return writeJson(*value);
    return std::nullopt;
}

} // namespace orvane::replyFields
