#pragma once

#include "ui/kit/Surfaces.h"
#include "ui/shell/Workbench.h"

namespace orvane {

class LibrarySidebar;
class RecordingActions;
class SplitView;

// The main window: the menu bar, the library's sidebar and the detail pane, as frames around the slots of Workbench.
class WorkbenchView : public SidebarSurface {
public:
    // `installViews` fills the slots.
    WorkbenchView(const AppContext& context, RecordingActions& actions,
                  const std::function<void(Workbench&)>& installViews);
    ~WorkbenchView() override;

    Workbench& workbench() { return workbench_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Tab goes through the window in reading order, whatever order its parts were made in.
    bool focusNextPrevChild(bool next) override;

private:
    void addSearchCommands();
    void focusSearch();
    void fitOuterSize();

    QMenuBar* menuBar_;
    Workbench workbench_;
    LibrarySidebar* sidebar_;
    SplitView* split_ = nullptr;
    bool sized_ = false;
};

// The content that keeps a window's frame at `outerMinimum`, or makes it that size: `outerMinimum` less what the frame
// adds to `content`, never below 0.
QSize minimumUsableSize(QSize outerMinimum, QSize windowFrame, QSize content);

} // namespace orvane
