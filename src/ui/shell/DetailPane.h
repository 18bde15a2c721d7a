#pragma once

#include "ui/shell/Workbench.h"

namespace orvane {

class IconButton;
class SegmentedControl;

// The right side of the main window: the toolbar, the banners, one page and the bottom bar.
class DetailPane : public QWidget {
public:
    explicit DetailPane(Workbench& workbench);

    // Once the features have put their tabs into the workbench.
    void offerTabs();

private:
    QLayout* makeToolbar();
    void addNoticeBanner();
    void refresh();
    void showSelection();
    void takeFocusToList();

    Workbench& workbench_;
    IconButton* sidebarToggle_;
    SegmentedControl* tabPicker_;
    QBoxLayout* recordingActions_;
    QWidget* recordingPage_;
    RecordingDetail* detail_ = nullptr;
    bool focusAwaitsList_ = false;
};

} // namespace orvane
