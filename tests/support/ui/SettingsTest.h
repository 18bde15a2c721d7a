#pragma once

#include "support/ui/WindowTest.h"

namespace orvane::test {

// The base of journeys that go through the settings window.
class SettingsTest : public WindowTest {
protected:
    // Opens the window from the menu, picks `page` in its sidebar, and waits until the page takes input.
    void openSettings(SettingsPage page);
    // It must have been opened since the last launch.
    QWidget& settings();

    // On a provider's page: another address, model and key, not yet saved.
    void enterProvider(const std::string& address, const std::string& key, const std::string& model = "test-model");
    void saveSettings();
};

// The rows of the page's sections that stand there showing nothing, such as a note with nothing to say, by their
// section's title and place.
std::vector<std::string> emptyRows(QWidget& page);

} // namespace orvane::test
