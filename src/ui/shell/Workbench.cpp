/*
 * Clears only the minimised flag, so a maximised window comes back maximised.
 */
#include "ui/shell/Workbench.h"

namespace orvane {

void Workbench::raise() const {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace orvane
