#include "ui/kit/TextStyle.h"

#include <cmath>

namespace orvane {

QFont TextStyle::font() const {
    // Named, because a desktop in another language would fall back on Japanese forms of the characters.
    static const QStringList proportional{"Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC", "sans-serif"};
    static const QStringList fixed{"Noto Sans Mono CJK SC", "monospace"};
    QFont result(monospaced ? fixed : proportional);
    result.setPixelSize(int(std::lround(size)));
    result.setWeight(weight);
    result.setHintingPreference(QFont::PreferVerticalHinting);
    return result;
}

} // namespace orvane
