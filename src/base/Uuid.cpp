/*
 * Makes UUIDs from system randomness, from text or from a content hash, and writes them as text.
 * Parsing and writing share followsHyphen(), so they agree on the layout.
 */
#include "base/Uuid.h"

#include "base/Error.h"
#include "base/Sha256.h"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <ostream>

namespace orvane {

namespace {

constexpr std::size_t textLength = 36;

bool followsHyphen(std::size_t byteIndex) {
    return isOneOf(byteIndex, 4u, 6u, 8u, 10u);
}

} // namespace

Uuid Uuid::random() {
    Uuid id;
    if (getentropy(id.bytes.data(), id.bytes.size()) != 0)
        throwErrno("getentropy");
    // Sets version 4 and the standard variant: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF.
    id.bytes[6] = (id.bytes[6] & 0x0F) | 0x40;
    id.bytes[8] = (id.bytes[8] & 0x3F) | 0x80;
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != textLength)
        return std::nullopt;
    Uuid id;
    const char* next = text.data();
    for (std::size_t index = 0; index < id.bytes.size(); ++index, next += 2) {
        // Four hyphens and 32 digits use up exactly the 36 characters checked above, so `next`
        // stays within the text.
        if (followsHyphen(index) && *next++ != '-')
            return std::nullopt;
        // Both characters must be consumed: for "4G" from_chars() stops after the 4, and the text
        // is refused.
        if (std::from_chars(next, next + 2, id.bytes[index], 16).ptr != next + 2)
            return std::nullopt;
    }
    return id;
}

Uuid Uuid::derivedFrom(std::string_view content) {
    Uuid id;
    std::copy_n(Sha256().update(content).finish().begin(), id.bytes.size(), id.bytes.begin());
    return id;
}

std::string Uuid::string() const {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(textLength);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (followsHyphen(index))
            text += '-';
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0x0F];
    }
    return text;
}

std::ostream& operator<<(std::ostream& stream, const Uuid& id) {
    return stream << id.string();
}

} // namespace orvane
