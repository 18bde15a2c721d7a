/*
 * Offers locales by display name and hands the picked locale itself to the callback, by keeping
 * `locales_` in the order of the picker's entries.
 */
#include "ui/speech/LocalePicker.h"

#include "core/live/SystemSpeechLocale.h"

namespace orvane {

LocalePicker::LocalePicker(const UiText& name, std::function<void(std::string)> onPick)
    : Picker(name, {}, [this, onPick](int index) { onPick(locales_.at(std::size_t(index))); }) {}

void LocalePicker::setLocales(std::vector<std::string> locales, const std::string& current) {
    locales_ = std::move(locales);
    // Makes sure that the search below finds `current`: with {a, b} and current c the list becomes
    // {c, a, b}, index 0.
    if (std::ranges::count(locales_, current) == 0)
        locales_.insert(locales_.begin(), current);
    std::vector<UiText> names;
    for (const std::string& locale : locales_)
        names.emplace_back(SystemSpeechLocale::displayName(locale));
    setOptions(names);
    setCurrentIndex(int(std::ranges::find(locales_, current) - locales_.begin()));
}

} // namespace orvane
