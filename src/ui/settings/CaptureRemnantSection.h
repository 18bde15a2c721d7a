#pragma once

#include "app/Activity.h"
#include "app/capture/CaptureRemnantList.h"
#include "ui/kit/Form.h"

namespace orvane {

// Lists what interrupted captures have left and deletes it after a confirmation. Hidden while there is nothing.
class CaptureRemnantSection : public FormSection {
public:
    CaptureRemnantSection(CaptureRemnantList& list, const Activity& activity);

private:
    void refresh();
    void addRemnant(const CaptureRemnant& remnant);
    void confirm(const std::vector<CaptureRemnant>& remnants);

    CaptureRemnantList& list_;
};

} // namespace orvane
