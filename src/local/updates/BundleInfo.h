#pragma once

#include "base/JsonFields.h"

namespace orvane {

// What the build says about updating itself, under the keys of core/updates/UpdateConfiguration.h. A build made
// without a channel, feed or key leaves that key out.
Json bundleInfo();

} // namespace orvane
