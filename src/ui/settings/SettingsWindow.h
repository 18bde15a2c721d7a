#pragma once

#include "ui/providers/ProviderEditing.h"
#include "ui/settings/SettingsSlots.h"

class QBoxLayout;

namespace orvane {

class Label;
class Preferences;
class Sheet;
class SettingsSidebar;
struct Workbench;

// A window of its own, which outlasts the closing of the main one. The page on show is the controller's; its widgets
// live only while it is shown. Unsaved edits hold up a page change and the closing until the user has answered.
class SettingsWindow : public QWidget {
public:
    SettingsWindow(const SettingsSlots& places, const ProviderEditing& editing, const Preferences& preferences);

    // Brings the window to the front, at `page` if one is given and the current one may be left.
    void present(std::optional<SettingsPage> page = {});

protected:
    bool event(QEvent* event) override;
    // Tab goes in reading order, as in the main window: the page's own controls before the bar below them.
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window, as it does a dialog, when no control has taken the key.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void showPage(std::optional<SettingsPage> page);
    Sheet* unsavedChangesPrompt();

    const SettingsSlots& places_;
    const ProviderEditing editing_;
    ProviderSettingsController& settings_;
    const Preferences& preferences_;
    SettingsSidebar* sidebar_;
    Label* title_;
    QBoxLayout* pane_;
    QWidget* body_ = nullptr;
    std::optional<SettingsPage> shownPage_;
    // Asked for while the settings were being read or written.
    std::optional<SettingsPage> wantedPage_;
};

// Adds the menu command and sets the workbench's ways to open the window. It goes before the views that use those.
void installSettingsWindow(Workbench& workbench, const ProviderEditing& editing);

} // namespace orvane
