#pragma once

#include "app/AppContext.h"

namespace orvane {

class ConnectionTests;

// Lets the settings try a cloud draft with one second of silence, sent the way a job would send it.
struct PostConnectionTest {
    PostConnectionTest(const AppContext& context, ConnectionTests& tests);
};

} // namespace orvane
