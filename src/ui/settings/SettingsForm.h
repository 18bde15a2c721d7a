#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "ui/settings/SettingsSlots.h"

namespace orvane {

// The pages that have something to show, in the window's order.
std::vector<SettingsPage> offeredPages(const SettingsSlots& places);

// The body of a page without a provider purpose: its sections, and the settings' notice below them.
QWidget* settingsForm(SettingsPage page, const SettingsSlots& places, ProviderSettingsController& settings);

} // namespace orvane
