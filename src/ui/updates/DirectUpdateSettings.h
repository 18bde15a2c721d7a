#pragma once

#include "ui/kit/Form.h"

namespace orvane {

class DirectUpdater;
struct Workbench;

// "软件更新": the update state, automatic checks and the manual check.
class DirectUpdateSettings : public FormSection {
public:
    explicit DirectUpdateSettings(DirectUpdater& updater);
};

// The section on the general page, the menu command and the updater's own windows.
void installUpdateViews(Workbench& workbench, DirectUpdater& updater);

} // namespace orvane
