#pragma once

#include "app/AppContext.h"

namespace orvane {

class ConnectionTests;

// Lets the settings try a live cloud draft with one second of silence, streamed the way a job would stream it.
struct RealtimeConnectionTest {
    RealtimeConnectionTest(const AppContext& context, ConnectionTests& tests);
};

} // namespace orvane
