/*
 * Holds the one current palette and passes it on to Qt's own palettes, to listeners and to the
 * open windows. Desktop changes, the user's choice and the installation all end in Theme::apply().
 * Tones resolve through theme(), so apply() has to store the new palette before it builds Qt's
 * colours from tones.
 */
#include "ui/kit/Theme.h"

#include "app/desktop/DesktopAppearance.h"
#include "ui/kit/Style.h"
#include "ui/kit/TextStyle.h"

#include <QApplication>
#include <QToolTip>
#include <QWidget>

namespace orvane {
namespace {

QPalette toolkitPalette() {
    QPalette palette(tone::controlFace.color(), tone::canvas.color());
    const std::pair<QPalette::ColorRole, Tone> roles[] = {
        {QPalette::Base, tone::fieldFace},        {QPalette::AlternateBase, tone::panel},
        {QPalette::Highlight, tone::highlight},   {QPalette::HighlightedText, tone::ink},
        {QPalette::Link, tone::accent},           {QPalette::LinkVisited, tone::accent},
        {QPalette::ToolTipBase, tone::popupFace}, {QPalette::ToolTipText, tone::ink}};
    for (const auto& [role, shade] : roles)
        palette.setColor(role, shade.color());
    // Setting a role without a group sets it for every group, so the disabled shade has to come
    // second or it would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, tone::ink.color());
        palette.setColor(QPalette::Disabled, role, tone::ink.color(disabledOpacity));
    }
    palette.setColor(QPalette::PlaceholderText, tone::tertiaryInk.color(0.85));
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, tone::tertiaryInk.color(0.85 * disabledOpacity));
    return palette;
}

// Dark means that the text is lighter than the window behind it; equal lightness counts as light.
ColorScheme schemeOf(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    return dark ? ColorScheme::dark : ColorScheme::light;
}

} // namespace

Theme::Theme() : toolkitScheme_(schemeOf(QApplication::palette())), desktopScheme_(toolkitScheme_) {
    palette_.scheme = toolkitScheme_;
}

void Theme::apply(WorkbenchPalette palette, bool reduceMotion) {
    palette_ = palette;
    reduceMotion_ = reduceMotion;
    const QPalette colors = toolkitPalette();
    QApplication::setPalette(colors);
    QToolTip::setPalette(colors);
    // Sent after both palettes are set, so a listener that copies a colour gets the new one.
    Q_EMIT changed();
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

void Theme::follow(const DesktopAppearance& desktop) {
    const auto adopt = [this, &desktop] {
        const bool dark = desktop.prefersDark().value_or(toolkitScheme_ == ColorScheme::dark);
        // Recorded even while the user's choice holds. If light is chosen and the desktop turns
        // dark, light stays, and dropping the choice then gives dark.
        desktopScheme_ = dark ? ColorScheme::dark : ColorScheme::light;
        apply({chosenScheme_.value_or(desktopScheme_), desktop.increasedContrast()}, desktop.reducedMotion());
    };
    desktop.onChange(this, adopt);
    adopt();
}

void Theme::overrideScheme(std::optional<ColorScheme> scheme) {
    // The same choice again repaints nothing. Contrast and reduced motion carry over from the last
    // apply().
    if (std::exchange(chosenScheme_, scheme) != scheme)
        apply({scheme.value_or(desktopScheme_), palette_.increasedContrast}, reduceMotion_);
}

// The first call makes the instance, which reads its starting scheme from the application's
// palette at that moment.
Theme& theme() {
    static Theme instance;
    return instance;
}

void installTheme() {
    if (dynamic_cast<Style*>(QApplication::style()))
        return;
    // Read before the style is set, as a style can bring a palette of its own and the first call
    // of theme() would then take its scheme from that.
    const WorkbenchPalette initial = theme().palette();
    QApplication::setStyle(new Style);
    QApplication::setFont(type::body.font());
    QToolTip::setFont(type::callout.font());
    QApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
    theme().apply(initial);
}

} // namespace orvane
