#pragma once

#include "app/library/RecordingActions.h"
#include "ui/shell/Workbench.h"

namespace orvane {

// The two things that can be done to several selected recordings.
std::array<MenuItem, 2> batchItems(const AppContext& context, RecordingActions& actions);

// The context menu of a row.
void fillRowMenu(QMenu& menu, const Workbench& workbench, RecordingActions& actions, const LibraryItem& item);

// The library's share of the row menu, the library menu and a recording's more menu.
void installLibraryMenus(Workbench& workbench, RecordingActions& actions);

} // namespace orvane
