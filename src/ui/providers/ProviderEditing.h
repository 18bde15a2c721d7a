#pragma once

#include "app/Activity.h"
#include "app/providers/ConnectionTests.h"
#include "app/providers/ModelList.h"

namespace orvane {

// What the model editor shows.
struct ProviderEditing {
    ProviderSettingsController& settings;
    ModelList& models;
    ConnectionTests& tests;
    const Activity& activity;
};

} // namespace orvane
