#pragma once

#include "ui/kit/Sheet.h"

namespace orvane {

class SummaryController;

// Says which text the controller's current consent would send, where, and what it may cost.
class SummaryConsentView : public Sheet {
public:
    SummaryConsentView(QWidget* parent, SummaryController& controller);
};

} // namespace orvane
