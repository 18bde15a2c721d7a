#include "ui/shell/WorkbenchView.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/QuitGate.h"
#include "ui/kit/Button.h"
#include "ui/kit/ReadingOrder.h"
#include "ui/kit/Symbols.h"
#include "ui/library/LibrarySidebar.h"
#include "ui/shell/DetailPane.h"
#include "ui/shell/SplitView.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QTimer>

#include <utility>

namespace orvane {
namespace {

constexpr QSize preferredSize{1180, 780};
constexpr QSize outerMinimumSize{880, 600};

} // namespace

WorkbenchView::WorkbenchView(const AppContext& context, RecordingActions& actions,
                             const std::function<void(Workbench&)>& installViews)
    : menuBar_(new QMenuBar(this)),
      workbench_(context, this, menuBar_),
      sidebar_(new LibrarySidebar(workbench_, actions)) {
    setWindowTitle("Orvane");
    setWindowIcon(symbolIcon(applicationSymbol));
    setMinimumSize(outerMinimumSize);
    resize(preferredSize);

    auto* pane = new DetailPane(workbench_);
    split_ = new SplitView(sidebar_, pane);
    setLayout(column(0, {grow(split_)}));
    layout()->setMenuBar(menuBar_);
    observe(this, {&workbench_.state}, [this] { split_->setSidebarShown(workbench_.state.sidebarShown()); });

    addSearchCommands();
    installViews(workbench_);
    pane->offerTabs();
    setFocus(); // Until the list takes it; Qt would pick the first control.
}

WorkbenchView::~WorkbenchView() {
    // The views refer to `workbench_`, which would go before them.
    delete split_;
}

bool WorkbenchView::focusNextPrevChild(bool next) {
    return moveFocusInReadingOrder(*this, next);
}

void WorkbenchView::addSearchCommands() {
    const Activity& activity = workbench_.context.activity;
    const Action search = [this] { focusSearch(); };
    workbench_.commands.add(Command::searchLibrary, "搜索资料库", search, {&activity},
                            [&activity] { return !captureActive(activity.facts()) && !activity.facts().isMutating; });
    workbench_.collapsedTools->add(CollapsedTool::search, new IconButton("magnifyingglass", "搜索资料库", search, 32));
}

void WorkbenchView::focusSearch() {
    workbench_.state.setSidebarShown(true);
    split_->setSidebarShown(true);
    sidebar_->focusSearch();
}

void WorkbenchView::mousePressEvent(QMouseEvent*) {
    // A click beside a field ends the editing.
    if (QWidget* focused = focusWidget(); focused && focused->testAttribute(Qt::WA_InputMethodEnabled))
        releaseFocus(focused);
}

void WorkbenchView::showEvent(QShowEvent*) {
    // The frame is known only once the window manager has drawn it.
    QTimer::singleShot(0, this, &WorkbenchView::fitOuterSize);
}

// Both sizes are the whole window's, frame included. The preferred one is given at the first showing only: a window
// shown again keeps the size that the user gave it.
void WorkbenchView::fitOuterSize() {
    const QSize frame = frameSize();
    setMinimumSize(minimumUsableSize(outerMinimumSize, frame, size()));
    if (!std::exchange(sized_, true))
        resize(minimumUsableSize(preferredSize, frame, size()));
}

void WorkbenchView::closeEvent(QCloseEvent* event) {
    QuitGate& gate = workbench_.context.quitGate;
    if (workbench_.interceptClose()) {
        event->ignore();
    } else if (workbench_.context.activity.facts().isImporting && !gate.outlivesWindows()) {
        event->ignore(); // The question needs the window, and so does an import that goes on.
        gate.requestQuit();
    } else {
        Q_EMIT gate.mainWindowClosed();
    }
}

QSize minimumUsableSize(QSize outerMinimum, QSize windowFrame, QSize content) {
    if (windowFrame.isEmpty() || content.isEmpty())
        return outerMinimum;
    return (outerMinimum - (windowFrame - content).expandedTo({0, 0})).expandedTo({0, 0});
}

} // namespace orvane
