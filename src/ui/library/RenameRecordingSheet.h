#pragma once

#include "app/AppContext.h"
#include "base/Uuid.h"
#include "ui/kit/Sheet.h"

namespace orvane {

class RecordingActions;

// Renames the recording that it was opened for, and no other.
class RenameRecordingSheet : public Sheet {
public:
    RenameRecordingSheet(QWidget* parent, const AppContext& context, RecordingActions& actions, Uuid id,
                         const std::string& title);
};

} // namespace orvane
