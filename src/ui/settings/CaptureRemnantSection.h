#pragma once

#include "app/capture/CaptureRemnantList.h"
#include "ui/settings/LeftoverSection.h"

namespace orvane {

// Lists what interrupted captures have left and deletes it after a confirmation.
class CaptureRemnantSection : public LeftoverSection {
public:
    CaptureRemnantSection(CaptureRemnantList& list, const Activity& activity);

private:
    void refresh();

    CaptureRemnantList& list_;
};

} // namespace orvane
