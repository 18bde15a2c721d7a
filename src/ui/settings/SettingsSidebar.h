#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "ui/kit/Surfaces.h"

class QAbstractButton;

namespace orvane {

// Lists `pages`, which are in the window's order. A pick is only a request: the mark follows the controller.
class SettingsSidebar : public SidebarSurface {
public:
    SettingsSidebar(ProviderSettingsController& settings, const std::vector<SettingsPage>& pages);

    // Gives the focus to the row of the page on show.
    void focusCurrent();

private:
    bool handleArrow(const QEvent& event);
    void refresh();

    ProviderSettingsController& settings_;
    QWidget* list_;
    std::map<SettingsPage, QAbstractButton*> rows_;
};

} // namespace orvane
