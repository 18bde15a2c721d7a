#pragma once

#include <QFont>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Text on its way into a widget, from whichever string the caller has. An absent one is empty.
struct UiText : QString {
    UiText() = default;
    UiText(QString text) : QString(std::move(text)) {}
    UiText(const char* text) : QString(fromUtf8(text)) {}
    UiText(std::string_view text) : QString(fromUtf8(text.data(), qsizetype(text.size()))) {}
    UiText(const std::string& text) : UiText(std::string_view(text)) {}
    UiText(const std::optional<std::string>& text) : UiText(text.value_or("")) {}
};

// A size in logical pixels, and a weight: `{17, QFont::DemiBold}`. Digits are always of one width.
struct TextStyle {
    double size = 13;
    QFont::Weight weight = QFont::Normal;
    bool monospaced = false;

    QFont font() const;
};

namespace type {

inline constexpr TextStyle pageTitle{22, QFont::Bold};
inline constexpr TextStyle sheetTitle{18, QFont::DemiBold};
inline constexpr TextStyle title{15, QFont::DemiBold};
inline constexpr TextStyle headline{13, QFont::DemiBold};
inline constexpr TextStyle body{13};
inline constexpr TextStyle banner{12.5};
inline constexpr TextStyle callout{12};
inline constexpr TextStyle caption{11};
inline constexpr TextStyle code{12, QFont::Normal, true};

} // namespace type

} // namespace orvane
