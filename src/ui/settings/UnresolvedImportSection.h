#pragma once

#include "app/library/UnresolvedImportList.h"
#include "ui/settings/LeftoverSection.h"

namespace orvane {

// Lists the imports that recovery could not settle and deletes what they left after a confirmation.
class UnresolvedImportSection : public LeftoverSection {
public:
    UnresolvedImportSection(UnresolvedImportList& list, const Activity& activity);

private:
    void refresh();

    UnresolvedImportList& list_;
};

} // namespace orvane
