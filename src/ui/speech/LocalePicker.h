#pragma once

#include "ui/kit/Controls.h"

namespace orvane {

// A choice among the recognizer's locales.
class LocalePicker : public Picker {
public:
    LocalePicker(const UiText& name, std::function<void(std::string)> onPick);

    // `current` comes first when `locales` lacks it.
    void setLocales(std::vector<std::string> locales, const std::string& current);

private:
    std::vector<std::string> locales_;
};

} // namespace orvane
