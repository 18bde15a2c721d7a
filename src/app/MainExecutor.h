#pragma once

#include "base/Executor.h"

namespace orvane {

// An executor on Qt's main loop. Its drain() runs the executor's own work, and no other events, until the jobs
// have ended: the root state calls that before any controller is destroyed, so controllers' coroutines may use `this`.
ExecutorPtr makeMainExecutor(std::shared_ptr<Clock> clock = systemClock());

} // namespace orvane
