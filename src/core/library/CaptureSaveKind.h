#pragma once

#include "base/Enum.h"

namespace orvane {

// How a captured recording came to be saved. An imported one has none.
ORVANE_ENUM(CaptureSaveKind, complete, partial, recovered);

} // namespace orvane
