#pragma once

#include "ui/kit/WorkbenchPalette.h"

#include <QObject>

#include <optional>

namespace orvane {

class DesktopAppearance;

// The appearance of the whole application. Main thread only.
class Theme : public QObject {
    Q_OBJECT

public:
    const WorkbenchPalette& palette() const { return palette_; }
    bool reduceMotion() const { return reduceMotion_; }

    // Repaints every window.
    void apply(WorkbenchPalette palette, bool reduceMotion = false);
    // Takes the desktop's preferences, now and for as long as `desktop` lives. Where the desktop prefers no scheme,
    // the one that Qt started with holds.
    void follow(const DesktopAppearance& desktop);
    // The user's own choice, which holds over the desktop's; nothing returns to that.
    void overrideScheme(std::optional<ColorScheme> scheme);

Q_SIGNALS:
    // For the few widgets that must copy a colour; one that paints with tones needs nothing.
    void changed();

private:
    friend Theme& theme();
    Theme();

    WorkbenchPalette palette_;
    ColorScheme toolkitScheme_;
    ColorScheme desktopScheme_;
    std::optional<ColorScheme> chosenScheme_;
    bool reduceMotion_ = false;
};

Theme& theme();

// Gives the application our style, font and colours. Call it before the first widget is made; later calls do nothing.
void installTheme();

} // namespace orvane
