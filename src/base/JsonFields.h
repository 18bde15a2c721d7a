#pragma once

#include "base/Enum.h"

#include <nlohmann/json_fwd.hpp>

#include <tuple>

// What a header needs to give a record a JSON form; base/Json.h does the reading and writing.
//
// A plain record lists its members, after declaring them. Each is stored under its own name:
//
//     struct Stamp {
//         Uuid id;
//         std::optional<double> seconds;
//         ORVANE_JSON_FIELDS(id, seconds)
//     };
//
// Any other type declares `Json toJson() const` and `static T fromJson(const Json&)` instead.
#define ORVANE_JSON_FIELDS(...)                                                                                        \
    static constexpr auto jsonNames() {                                                                                \
        return ::orvane::detail::splitNames<::orvane::detail::countNames(#__VA_ARGS__)>(#__VA_ARGS__);                 \
    }                                                                                                                  \
    auto jsonFields() {                                                                                                \
        return std::tie(__VA_ARGS__);                                                                                  \
    }                                                                                                                  \
    auto jsonFields() const {                                                                                          \
        return std::tie(__VA_ARGS__);                                                                                  \
    }

namespace orvane {

using Json = nlohmann::json;

ORVANE_ENUM(JsonError, malformed, tooDeep, missingKey, wrongType, outOfRange, notFinite);

} // namespace orvane
