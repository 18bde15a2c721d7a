/*
 * Derives a speaker's colour and avatar text purely from its number, id or label, so equal input
 * looks the same in every view.
 */
#include "ui/speakers/SpeakerVisual.h"

#include "base/Text.h"

namespace orvane::SpeakerVisual {
namespace {

bool isSpaceOrNewline(char32_t scalar) {
    return text::isWhitespace(scalar) || text::isNewline(scalar);
}

std::string_view trimmed(std::string_view text) {
    return text::trim(text, isSpaceOrNewline);
}

} // namespace

const std::array<QColor, 8>& paletteColors() {
    // The position in this array is the colour's identity: reordering or resizing it recolours
    // existing speakers and people.
    static const std::array<QColor, 8> colors{
        QColor::fromRgbF(0.18f, 0.50f, 0.98f), QColor::fromRgbF(0.08f, 0.68f, 0.60f),
        QColor::fromRgbF(0.62f, 0.35f, 0.92f), QColor::fromRgbF(0.98f, 0.52f, 0.18f),
        QColor::fromRgbF(0.16f, 0.72f, 0.42f), QColor::fromRgbF(0.92f, 0.30f, 0.55f),
        QColor::fromRgbF(0.32f, 0.45f, 0.96f), QColor::fromRgbF(0.05f, 0.65f, 0.85f),
    };
    return colors;
}

QColor color(std::int64_t number) {
    // The remainder of a negative number is negative or zero, so its negation never overflows.
    const std::int64_t remainder = number % std::int64_t(paletteColors().size());
    // For example, 10 gives index 2, and -3 leaves -3 and gives index 3, the same colour as 3.
    return paletteColors()[std::size_t(remainder < 0 ? -remainder : remainder)];
}

QColor color(const Uuid& id) {
    // A first byte of 42 gives index 2.
    return paletteColors()[id.bytes[0] % paletteColors().size()];
}

// A prefix with nothing after it falls through to the first character, so 说话人 alone gives 说 and
// speaker_ gives s. Text after speaker_ is returned whole, while that after 说话人 is cut to two.
std::string initial(std::string_view label) {
    const std::string_view name = trimmed(label);
    if (name.empty())
        return "人";
    constexpr std::string_view numbered = "说话人";
    constexpr std::string_view raw = "speaker_";
    if (name.starts_with(numbered)) {
        if (const std::string_view rest = trimmed(name.substr(numbered.size())); !rest.empty())
            return std::string(text::prefix(rest, 2));
    } else if (name.starts_with(raw) && name.size() > raw.size()) {
        return std::string(name.substr(raw.size()));
    }
    return std::string(text::prefix(name, 1));
}

} // namespace orvane::SpeakerVisual
