#include "base/FileName.h"

#include "base/Text.h"

#include <algorithm>

namespace orvane {

std::string nameInForm(std::string_view name, std::string_view extension, std::span<const std::string_view> others) {
    std::string_view stem = name;
    // A name that begins with its only dot is a hidden file's, and has no extension.
    if (const auto dot = name.rfind('.'); dot != name.npos && dot > 0) {
        const auto written = text::lowercased(name.substr(dot + 1));
        if (!extension.empty() && written == extension)
            return std::string(name);
        if (!written.empty() && std::ranges::find(others, written) != others.end())
            stem = name.substr(0, dot);
    }
    std::string named(stem);
    if (!extension.empty())
        named.append(".").append(extension);
    return named;
}

} // namespace orvane
