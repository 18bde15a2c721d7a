/*
 * Turns bytes into a JSON value and back, and reads typed C++ values out of one under strict
 * rules. Input passes a scan of its nesting before the library parses it. Output goes through
 * Writer, which walks the value recursively and appends to one string. The read functions check
 * kind and range before they convert, so an integer that does not fit is refused instead of
 * wrapped; the integer readers accept whole doubles too, by way of readWhole.
 */
#include "base/Json.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <cmath>

namespace orvane {

namespace {

// Runs before the parser, since copying, comparing and writing a value all recurse.
void checkDepth(std::string_view bytes) {
    int depth = 0;
    bool inString = false;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const char byte = bytes[index];
        if (byte == '"')
            inString = !inString;
        else if (inString)
            index += byte == '\\';
        else if (byte == '[' || byte == '{')
            require(++depth <= jsonDepthLimit, JsonError::tooDeep);
        else if (byte == ']' || byte == '}')
            require(--depth >= 0, JsonError::malformed);
    }
}

class Writer {
public:
    Writer(Slashes slashes, bool pretty) : slashes_(slashes), pretty_(pretty) {}

    // Moves the text out, so a Writer serves for one value.
    std::string write(const Json& value) && {
        writeValue(value);
        return std::move(output_);
    }

private:
    void writeValue(const Json& value) {
        if (value.is_structured())
            writeContainer(value);
        else if (value.is_string())
            writeString(value.get_ref<const std::string&>());
        else if (value.is_number_float())
            writeDouble(value.get<double>());
        else
            output_ += value.dump();
    }

    void writeContainer(const Json& container) {
        output_ += container.is_object() ? '{' : '[';
        ++depth_;
        for (auto item = container.begin(); item != container.end(); ++item) {
            if (item != container.begin())
                output_ += ',';
            breakLine();
            if (container.is_object()) {
                // Only object iterators have a key; the library throws when asked for one on an
                // array.
                writeString(item.key());
                output_ += pretty_ ? " : " : ":";
            }
            writeValue(*item);
        }
        // Lowered before the last break, so that the closing bracket lines up with the line that
        // opened it. An empty container gets no break and stays "{}" or "[]".
        --depth_;
        if (!container.empty())
            breakLine();
        output_ += container.is_object() ? '}' : ']';
    }

    void breakLine() {
        if (pretty_)
            output_.append("\n").append(2 * depth_, ' ');
    }

    void writeDouble(double value) {
        require(std::isfinite(value), JsonError::notFinite);
        // "-0" would be read back as the integer 0.
        output_ += value == 0 && std::signbit(value) ? "-0.0" : fmt::format("{}", value);
    }

    void writeString(std::string_view value) {
        constexpr std::string_view special = "\"\\\b\f\n\r\t";
        constexpr std::string_view letters = "\"\\bfnrt";
        output_ += '"';
        for (const char byte : text::repairUtf8(value)) {
            // Bytes of multi-byte UTF-8 are negative where char is signed, and without the cast
            // they would pass for control characters.
            const bool isControl = static_cast<unsigned char>(byte) < 0x20;
            if (byte == '/' && slashes_ == Slashes::escaped)
                output_ += "\\/";
            else if (!isControl && byte != '"' && byte != '\\')
                output_ += byte;
            else if (const auto index = special.find(byte); index != std::string_view::npos)
                output_ += {'\\', letters[index]};
            else
                output_ += fmt::format("\\u{:04x}", static_cast<int>(byte));
        }
        output_ += '"';
    }

    Slashes slashes_;
    bool pretty_;
    std::size_t depth_ = 0;
    std::string output_;
};

// A double counts as an integer when it is whole and lies in [lowest, limit).
double readWhole(const Json& json, double lowest, double limit) {
    const double value = detail::readDouble(json);
    require(value == std::trunc(value), JsonError::wrongType);
    require(value >= lowest && value < limit, JsonError::outOfRange);
    return value;
}

} // namespace

Json parseJson(std::string_view bytes) {
    // The parser would take a NUL for the end of the input.
    require(!bytes.contains('\0'), JsonError::malformed);
    checkDepth(bytes);
    // With exceptions off, the parser reports failure as a discarded value, which becomes a
    // JsonError below.
    auto value = Json::parse(bytes, nullptr, false);
    require(!value.is_discarded(), JsonError::malformed);
    return value;
}

std::string writeJson(const Json& value, Slashes slashes) {
    return Writer(slashes, false).write(value);
}

std::string writePrettyJson(const Json& value, Slashes slashes) {
    return Writer(slashes, true).write(value);
}

// The pointer leads into `object` and lasts only as long as that member does.
const Json* findMember(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const Json& member(const Json& object, std::string_view key) {
    const auto* value = findMember(object, key);
    if (!value)
        throw Error(JsonError::missingKey, 0, std::string(key));
    return *value;
}

bool detail::readBool(const Json& json) {
    require(json.is_boolean(), JsonError::wrongType);
    return json.get<bool>();
}

double detail::readDouble(const Json& json) {
    require(json.is_number(), JsonError::wrongType);
    return json.get<double>();
}

float detail::readFloat(const Json& json) {
    const double value = readDouble(json);
    // Checked before the cast, since 1e39 has no float value. Lost precision is accepted.
    require(std::abs(value) <= std::numeric_limits<float>::max(), JsonError::outOfRange);
    return static_cast<float>(value);
}

std::int64_t detail::readSigned(const Json& json, std::int64_t lowest, std::int64_t highest) {
    // Must come first: is_number_integer() also holds for unsigned values, and one above the
    // signed maximum would turn negative. This path skips `lowest`, so it relies on `lowest` <= 0
    // <= `highest`.
    if (json.is_number_unsigned())
        return static_cast<std::int64_t>(readUnsigned(json, static_cast<std::uint64_t>(highest)));
    // 3.0 reads as 3, while 3.5 is a wrongType. The upper limit is exclusive because 2^63 itself
    // does not fit.
    const auto value = json.is_number_integer() ? json.get<std::int64_t>()
                                                : static_cast<std::int64_t>(readWhole(json, -0x1p63 + 1024, 0x1p63));
    require(value >= lowest && value <= highest, JsonError::outOfRange);
    return value;
}

std::uint64_t detail::readUnsigned(const Json& json, std::uint64_t highest) {
    // Refuses negatives before get() could wrap -1 to a huge number, and non-numbers through
    // readDouble().
    require(readDouble(json) >= 0, JsonError::outOfRange);
    const auto value =
        json.is_number_integer() ? json.get<std::uint64_t>() : static_cast<std::uint64_t>(readWhole(json, 0, 0x1p64));
    require(value <= highest, JsonError::outOfRange);
    return value;
}

// Returns a reference into `json`, which must outlive it.
const std::string& detail::readString(const Json& json) {
    require(json.is_string(), JsonError::wrongType);
    return json.get_ref<const std::string&>();
}

Uuid detail::readUuid(const Json& json) {
    const auto id = Uuid::parse(readString(json));
    require(id.has_value(), JsonError::wrongType);
    return *id;
}

} // namespace orvane
