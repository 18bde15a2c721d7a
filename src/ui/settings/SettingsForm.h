#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "ui/settings/SettingsSlots.h"

namespace orvane {

class Preferences;

// The pages that have something to show, in the window's order.
std::vector<SettingsPage> offeredPages(const SettingsSlots& places);

// The body of a page without a provider purpose: its sections, and below them the provider settings' notice or, without
// one, what became of the last stored preference.
QWidget* settingsForm(SettingsPage page, const SettingsSlots& places, ProviderSettingsController& settings,
                      const Preferences& preferences);

} // namespace orvane
