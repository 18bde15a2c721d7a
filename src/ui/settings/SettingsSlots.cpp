/*
 * Picks the live recognizer's starting language from locales() and the system locale, and falls
 * back to SystemSpeechLocale::fallback when none is preferred.
 */
#include "ui/settings/SettingsSlots.h"

#include "core/live/SystemSpeechLocale.h"

#include <QLocale>

namespace orvane {

std::string SettingsSlots::LocalSpeech::preferredLocale() const {
    return SystemSpeechLocale::preferred(locales(), QLocale::system().name().toStdString())
        .value_or(std::string(SystemSpeechLocale::fallback));
}

} // namespace orvane
