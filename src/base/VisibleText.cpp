/*
 * Copies text scalar by scalar and writes out those that could break or reorder a line. Other
 * format characters, such as U+200D, pass unchanged, and ill-formed sequences come out as U+FFFD.
 */
#include "base/VisibleText.h"

#include "base/Text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace orvane::text {

std::string withVisibleControls(std::string_view text) {
    std::string shown;
    for (const char32_t scalar : scalars(text)) {
        const auto code = static_cast<UChar32>(scalar);
        if (u_charType(code) == U_CONTROL_CHAR || isNewline(scalar) || u_hasBinaryProperty(code, UCHAR_BIDI_CONTROL))
            shown += fmt::format("\\u{{{:04X}}}", std::uint32_t(scalar));
        else
            shown += fromScalars(std::u32string_view(&scalar, 1));
    }
    return shown;
}

} // namespace orvane::text
