#pragma once

#include <QColor>
#include <QLinearGradient>

namespace orvane {

enum class ColorScheme { light, dark };

// A colour in both schemes. Widgets keep tones, never colours, and so follow the theme.
struct Tone {
    QRgb light = 0;
    QRgb dark = 0;
    bool isHairline = false; // Stands out under increased contrast.

    // From two opaque 0xRRGGBB values.
    static constexpr Tone rgb(QRgb light, QRgb dark) { return {light | 0xFF000000, dark | 0xFF000000}; }

    // In the current theme.
    QColor color(double opacity = 1) const;

    bool operator==(const Tone&) const = default;
};

namespace tone {

inline constexpr Tone ink = Tone::rgb(0x0B1220, 0xF4F6F9);
inline constexpr Tone secondaryInk = Tone::rgb(0x475266, 0xAEB8C5);
inline constexpr Tone tertiaryInk = Tone::rgb(0x556174, 0x98A4B3);
inline constexpr Tone selectedSecondaryInk = Tone::rgb(0x35415A, 0xD3DBE6);
inline constexpr Tone accent = Tone::rgb(0x0B5FE0, 0x7CC0FF);
inline constexpr Tone emphasis = Tone::rgb(0x0B5FE0, 0xF4F6F9);
inline constexpr Tone danger = Tone::rgb(0xC9252F, 0xFF6B68);
inline constexpr Tone recordTint = Tone::rgb(0xF5433D, 0xFF4F49);
inline constexpr Tone favorite = Tone::rgb(0xC77700, 0xFFC05C);
inline constexpr Tone caution = Tone::rgb(0x96631E, 0xE8BB73);
inline constexpr Tone waveIdle = Tone::rgb(0x8B9BAF, 0x8793A1);
inline constexpr Tone canvas = Tone::rgb(0xFFFFFF, 0x101318);
inline constexpr Tone panel = Tone::rgb(0xF2F6FC, 0x1A2029);
inline constexpr Tone tile = Tone::rgb(0xF5F8FD, 0x182029);
inline constexpr Tone tileHover = Tone::rgb(0xEAF2FD, 0x232C38);
inline constexpr Tone accentWash = Tone::rgb(0xEBF3FE, 0x1E2B3D);
inline constexpr Tone controlFill = Tone::rgb(0xF1F6FE, 0x222F42);
inline constexpr Tone highlight = Tone::rgb(0xC9E6FD, 0x2B4A6B);
inline constexpr Tone controlTint = Tone::rgb(0x176BEA, 0x2E7CE6);
inline constexpr Tone transportFill = Tone::rgb(0x176BEA, 0xF1F3F7);
inline constexpr Tone transportGlyph = Tone::rgb(0xFFFFFF, 0x10151C);
inline constexpr Tone cardShadow{0x242B5FA8, 0x47000000};
inline constexpr Tone subtleSeparator{0x212B5FA8, 0x17FFFFFF, true};
inline constexpr Tone cardStroke{0xE6FFFFFF, 0x21FFFFFF, true};

// Buttons, fields and menus.
inline constexpr Tone controlFace = Tone::rgb(0xFFFFFF, 0x28323F);
inline constexpr Tone fieldFace = Tone::rgb(0xFFFFFF, 0x141920);
inline constexpr Tone popupFace = Tone::rgb(0xFFFFFF, 0x1E252F);
inline constexpr Tone controlStroke{0x422B4F88, 0x26FFFFFF, true};
inline constexpr Tone onTint = Tone::rgb(0xFFFFFF, 0xFFFFFF);
inline constexpr Tone clear{};

} // namespace tone

// The colours of one appearance.
struct WorkbenchPalette {
    ColorScheme scheme = ColorScheme::light;
    bool increasedContrast = false;

    bool isDark() const { return scheme == ColorScheme::dark; }
    QColor color(Tone tone) const;

    // Each spans `area`: from top to bottom, from corner to corner, from left to right.
    QLinearGradient sidebar(const QRectF& area) const;
    QLinearGradient selection(const QRectF& area) const;
    QLinearGradient wavePlayed(const QRectF& area) const;

    bool operator==(const WorkbenchPalette&) const = default;
};

} // namespace orvane
