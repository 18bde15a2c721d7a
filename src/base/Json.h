#pragma once

#include "base/Date.h"
#include "base/Error.h"
#include "base/JsonFields.h"
#include "base/Uuid.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <limits>
#include <optional>
#include <ranges>
#include <string>
#include <utility>

// Strict JSON. Read values through fromJson() and field(), never through nlohmann's get(), which narrows silently.
// Everything here fails with Error<JsonError>.
//
// Booleans, numbers, strings, Uuid (upper case), Date (seconds since 1970), named enumerations, optionals, vectors,
// sets, maps with string keys and the records of base/JsonFields.h have a JSON form. An absent optional member is
// left out; a missing or null key reads as absent; unknown keys are ignored.
namespace orvane {

inline constexpr int jsonDepthLimit = 128;

// Refuses ill-formed UTF-8, anything after the value, and nesting beyond jsonDepthLimit.
Json parseJson(std::string_view bytes);

enum class Slashes { plain, escaped };

// The canonical form: no white space, keys in byte order, doubles in their shortest exact digits and whole ones
// without a fraction, other scripts as raw UTF-8. Ill-formed UTF-8 is repaired; NaN and infinity are refused.
std::string writeJson(const Json& value, Slashes slashes = Slashes::plain);

// The same values on indented lines, for people to read.
std::string writePrettyJson(const Json& value, Slashes slashes = Slashes::plain);

// The member `key` of `object`; null when it is missing or JSON null, or when `object` is no object.
const Json* findMember(const Json& object, std::string_view key);

// The member `key`, which must be there and not null.
const Json& member(const Json& object, std::string_view key);

template <class T>
Json toJson(const T& value);
template <class T>
T fromJson(const Json& json);

// The member `key` as T. It may be missing or null only when T is an optional.
template <class T>
T field(const Json& object, std::string_view key);

// The member `key` as T, or nothing when it is missing or is not a T: for documents that are read leniently.
template <class T>
std::optional<T> fieldIfValid(const Json& object, std::string_view key);

// Stores `value` under `key`, unless it is an absent optional.
template <class T>
void setField(Json& object, std::string_view key, const T& value);

template <class T>
std::string encodeJson(const T& value, Slashes slashes = Slashes::plain) {
    return writeJson(toJson(value), slashes);
}

// encodeJson() with the members of each record in the order in which the record declares them, for documents
// whose format fixes the order of their keys. Readers find members by name, so both forms read alike.
template <class T>
std::string encodeJsonInOrder(const T& value, Slashes slashes = Slashes::plain);

template <class T>
T decodeJson(std::string_view bytes) {
    return fromJson<T>(parseJson(bytes));
}

namespace detail {

template <class T>
concept JsonOptional = std::same_as<T, std::optional<typename T::value_type>>;
template <class T>
concept JsonRecord = requires(T& record) { record.jsonFields(); };
template <class T>
concept JsonMap = std::same_as<typename T::key_type, std::string> && requires { typename T::mapped_type; };
template <class T>
concept JsonOrderedRecord = JsonRecord<T> && !requires(const T& record) { record.toJson(); };
template <class T>
concept JsonSequence =
    std::ranges::range<T> && !std::same_as<T, Json> && !std::convertible_to<const T&, std::string_view> && !JsonMap<T>;

bool readBool(const Json& json);
double readDouble(const Json& json);
float readFloat(const Json& json);
std::int64_t readSigned(const Json& json, std::int64_t lowest, std::int64_t highest);
std::uint64_t readUnsigned(const Json& json, std::uint64_t highest);
const std::string& readString(const Json& json);
Uuid readUuid(const Json& json);

template <class Record, class Visit>
void forEachJsonField(Record& record, Visit visit) {
    constexpr auto names = std::remove_const_t<Record>::jsonNames();
    std::size_t index = 0;
    std::apply([&](auto&... value) { (visit(names[index++], value), ...); }, record.jsonFields());
}

} // namespace detail

template <class T>
Json toJson(const T& value) {
    if constexpr (std::same_as<T, Json> || std::is_arithmetic_v<T>) {
        return Json(value);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        return Json(std::string(std::string_view(value)));
    } else if constexpr (std::same_as<T, Uuid>) {
        return Json(value.string());
    } else if constexpr (std::same_as<T, Date>) {
        return Json(value.secondsSince1970);
    } else if constexpr (NamedEnum<T>) {
        return toJson(rawValue(value));
    } else if constexpr (detail::JsonOptional<T>) {
        return value ? toJson(*value) : Json();
    } else if constexpr (requires { value.toJson(); }) {
        return value.toJson();
    } else if constexpr (detail::JsonRecord<T>) {
        auto object = Json::object();
        detail::forEachJsonField(value, [&](std::string_view key, const auto& item) { setField(object, key, item); });
        return object;
    } else if constexpr (detail::JsonMap<T>) {
        auto object = Json::object();
        for (const auto& [key, item] : value)
            setField(object, key, item);
        return object;
    } else {
        auto array = Json::array();
        for (const auto& item : value)
            array.push_back(toJson(item));
        return array;
    }
}

template <class T>
T fromJson(const Json& json) {
    if constexpr (std::same_as<T, Json>) {
        return json;
    } else if constexpr (std::same_as<T, bool>) {
        return detail::readBool(json);
    } else if constexpr (std::signed_integral<T>) {
        return static_cast<T>(detail::readSigned(json, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else if constexpr (std::unsigned_integral<T>) {
        return static_cast<T>(detail::readUnsigned(json, std::numeric_limits<T>::max()));
    } else if constexpr (std::same_as<T, double>) {
        return detail::readDouble(json);
    } else if constexpr (std::same_as<T, float>) {
        return detail::readFloat(json);
    } else if constexpr (std::same_as<T, std::string>) {
        return detail::readString(json);
    } else if constexpr (std::same_as<T, Uuid>) {
        return detail::readUuid(json);
    } else if constexpr (std::same_as<T, Date>) {
        return Date{detail::readDouble(json)};
    } else if constexpr (NamedEnum<T>) {
        const auto value = fromRawValue<T>(detail::readString(json));
        require(value.has_value(), JsonError::outOfRange);
        return *value;
    } else if constexpr (detail::JsonOptional<T>) {
        return json.is_null() ? T() : T(fromJson<typename T::value_type>(json));
    } else if constexpr (requires { T::fromJson(json); }) {
        return T::fromJson(json);
    } else if constexpr (detail::JsonRecord<T>) {
        T record{};
        detail::forEachJsonField(record,
                                 [&]<class Item>(std::string_view key, Item& item) { item = field<Item>(json, key); });
        return record;
    } else if constexpr (detail::JsonMap<T>) {
        require(json.is_object(), JsonError::wrongType);
        T map;
        for (auto entry = json.begin(); entry != json.end(); ++entry)
            map.emplace(entry.key(), fromJson<typename T::mapped_type>(entry.value()));
        return map;
    } else {
        require(json.is_array(), JsonError::wrongType);
        T items;
        for (const auto& item : json)
            items.insert(items.end(), fromJson<typename T::value_type>(item));
        return items;
    }
}

template <class T>
T field(const Json& object, std::string_view key) {
    require(object.is_object(), JsonError::wrongType);
    if constexpr (detail::JsonOptional<T>) {
        if (!findMember(object, key))
            return std::nullopt;
    }
    return fromJson<T>(member(object, key));
}

template <class T>
std::optional<T> fieldIfValid(const Json& object, std::string_view key) {
    try {
        if (const auto* value = findMember(object, key))
            return fromJson<T>(*value);
    } catch (const Error<JsonError>&) {
    }
    return std::nullopt;
}

template <class T>
void setField(Json& object, std::string_view key, const T& value) {
    if constexpr (detail::JsonOptional<T>) {
        if (!value)
            return;
    }
    object[std::string(key)] = toJson(value);
}

template <class T>
std::string encodeJsonInOrder(const T& value, Slashes slashes) {
    if constexpr (detail::JsonOrderedRecord<T>) {
        std::string members;
        detail::forEachJsonField(value, [&]<class Item>(std::string_view key, const Item& item) {
            if constexpr (detail::JsonOptional<Item>) {
                if (!item)
                    return;
            }
            members += members.empty() ? "" : ",";
            members += writeJson(Json(std::string(key)), slashes) + ":" + encodeJsonInOrder(item, slashes);
        });
        return "{" + members + "}";
    } else if constexpr (detail::JsonOptional<T>) {
        return value ? encodeJsonInOrder(*value, slashes) : "null";
    } else if constexpr (detail::JsonSequence<T>) {
        std::string items;
        for (const auto& item : value)
            items += (items.empty() ? "" : ",") + encodeJsonInOrder(item, slashes);
        return "[" + items + "]";
    } else {
        return encodeJson(value, slashes);
    }
}

} // namespace orvane
