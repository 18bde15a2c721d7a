#pragma once

#include "app/Activity.h"
#include "app/library/UnresolvedImportList.h"
#include "ui/kit/Form.h"

namespace orvane {

// Lists the imports that recovery could not settle and deletes what they left after a confirmation. Hidden while
// there is none.
class UnresolvedImportSection : public FormSection {
public:
    UnresolvedImportSection(UnresolvedImportList& list, const Activity& activity);

private:
    void refresh();
    void addImport(const UnresolvedImport& import);
    void confirm(const std::vector<UnresolvedImport>& imports);

    UnresolvedImportList& list_;
};

} // namespace orvane
