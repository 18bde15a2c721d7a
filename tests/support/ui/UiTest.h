#pragma once

#include "support/ui/Driving.h"
#include "ui/kit/Accessibility.h"
#include "ui/kit/Theme.h"

namespace orvane::test {

// The base of tests that make widgets: our look, in the light scheme and without animations.
class UiTest : public testing::Test {
protected:
    UiTest() {
        installTheme();
        installAccessibility();
        theme().apply({}, true);
    }
    ~UiTest() override { settle(); }
};

} // namespace orvane::test
