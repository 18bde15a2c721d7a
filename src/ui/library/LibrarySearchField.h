#pragma once

#include "ui/kit/Controls.h"
#include "ui/shell/Workbench.h"

namespace orvane {

class IconButton;

// The search of the library, with the menu of collections and sort orders at its end.
class LibrarySearchField : public SearchField {
public:
    // `leave` hands the keyboard on, after Return or Esc.
    LibrarySearchField(Workbench& workbench, const Action& leave);

private:
    void handleKeys(const Action& leave);
    void refresh();

    LibraryBrowser& browser_;
    IconButton* libraryMenu_;
};

} // namespace orvane
