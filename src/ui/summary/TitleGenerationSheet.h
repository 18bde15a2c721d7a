#pragma once

#include "ui/kit/Sheet.h"

namespace orvane {

class TitleGenerationController;

// The controller's current consent: first what would be sent, and then the title that came back.
class TitleGenerationSheet : public Sheet {
public:
    TitleGenerationSheet(QWidget* parent, TitleGenerationController& controller);
};

} // namespace orvane
