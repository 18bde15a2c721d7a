#pragma once

namespace orvane {

// Has the calling thread give way to the others of the process whenever the processor is short, as work whose delay
// costs only itself must: a busy machine then holds it up before it holds up a recording. It cannot be undone, and a
// failure changes nothing.
void giveWayOnThisThread();

} // namespace orvane
