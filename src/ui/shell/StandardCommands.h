#pragma once

namespace orvane {

struct Workbench;

// What every desktop program's menus have: close, quit, the edit items and about.
void installStandardCommands(Workbench& workbench);

} // namespace orvane
