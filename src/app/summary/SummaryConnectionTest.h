#pragma once

#include "app/AppContext.h"

namespace orvane {

class ConnectionTests;

// Lets the settings try a language model with one sample sentence, sent and checked the way a job's stage would be.
struct SummaryConnectionTest {
    SummaryConnectionTest(const AppContext& context, ConnectionTests& tests);
};

} // namespace orvane
