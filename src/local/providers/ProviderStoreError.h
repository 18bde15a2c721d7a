/*
 * Names the errors that the provider settings code raises through its checks.
 */
#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(ProviderStoreError, busy, conflict, invalidCredential, unavailable, simulatedCrash);

} // namespace orvane
