#include "ui/shell/DetailPane.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/Notice.h"
#include "ui/kit/Kit.h"
#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

constexpr int toolbarHeight = 52;

} // namespace

DetailPane::DetailPane(Workbench& workbench)
    : workbench_(workbench), recordingActions_(row(0)), recordingPage_(box(column(0))) {
    LibraryBrowser& browser = workbench.context.browser;
    sidebarToggle_ = new IconButton(
        "sidebar.leading", {}, [&state = workbench.state] { state.setSidebarShown(!state.sidebarShown()); }, 32);
    sidebarToggle_->tone(tone::secondaryInk);
    tabPicker_ = new SegmentedControl("详情视图", {rawValue(DetailTab::transcript), rawValue(DetailTab::summary)},
                                      [&browser](int index) { browser.setTab(DetailTab(index)); });
    tabPicker_->large()->setObjectName("detail-tabs");

    setLayout(column(0, {makeToolbar(), readingColumn(workbench.banners), grow(workbench.pages), workbench.bottomBar}));
    addNoticeBanner();
    workbench.pages->add(DetailPage::recording, recordingPage_, {&browser},
                         [&browser] { return browser.selectedItem() != nullptr; });
    observe(this, {&browser, &workbench.context.activity, &workbench.state}, [this] { refresh(); });
}

QLayout* DetailPane::makeToolbar() {
    // The two sides share the free width equally, which keeps the picker in the middle.
    auto* toolbar = row(8,
                        {grow(row(4, {sidebarToggle_, workbench_.collapsedTools, stretch})), tabPicker_,
                         grow(row(0, {stretch, workbench_.toolbarActions, recordingActions_}))},
                        padding(12, 0));
    toolbar->addStrut(toolbarHeight);
    return toolbar;
}

void DetailPane::addNoticeBanner() {
    Notice& notice = workbench_.context.notice;
    auto* text = new Label({}, type::banner);
    auto* action = new Button({}, Button::Role::link, [&notice] {
        if (const auto offered = notice.action())
            offered->run();
    });
    auto* banner = new StatusBanner(
        {grow(text), action, new IconButton("xmark", "关闭提示", [&notice] { notice.dismiss(); }, 24, 10)});
    workbench_.banners->add(WindowBanner::notice, banner, {&notice}, [&notice] { return notice.text().has_value(); });
    observe(text, {&notice}, [text, action, &notice] {
        text->setText(notice.shown());
        action->setVisible(notice.action().has_value());
        if (const auto& offered = notice.action())
            action->setText(offered->label);
    });
}

void DetailPane::offerTabs() {
    for (const auto& [tab, make] : workbench_.tabs)
        workbench_.commands.add(tab == DetailTab::transcript ? Command::transcriptTab : Command::summaryTab,
                                rawValue(tab), [this, tab] { workbench_.context.browser.setTab(tab); });
    refresh();
}

void DetailPane::refresh() {
    const bool sidebarShown = workbench_.state.sidebarShown();
    sidebarToggle_->setName(sidebarShown ? "折叠侧边栏" : "展开侧边栏");
    workbench_.collapsedTools->setVisible(!sidebarShown && !captureActive(workbench_.context.activity.facts()));

    const bool hasTabs = isOneOf(workbench_.pages->current(), DetailPage::live, DetailPage::recording);
    tabPicker_->setVisible(hasTabs && workbench_.tabs.size() > 1);
    tabPicker_->setCurrent(int(workbench_.context.browser.tab()));
    showSelection();
}

void DetailPane::showSelection() {
    const bool wanted = workbench_.pages->current() == DetailPage::recording;
    const LibraryItemPtr item = wanted ? workbench_.context.browser.selectedItem() : nullptr;
    // A recording whose transcript is still being read leaves the pane as it was until it is there.
    if (item && !item->transcriptRead())
        return;
    if (!(detail_ && item && detail_->id() == item->id())) {
        // A recording that goes with the focus on its page, as one restored or deleted with the page's own buttons
        // does, leaves it waiting on the window.
        const QWidget* focused = window()->focusWidget();
        if (detail_ && (!focused || focused == window() || recordingPage_->isAncestorOf(focused)))
            focusAwaitsList_ = true;
        releaseFocus(recordingPage_);
        delete std::exchange(detail_, nullptr);
        if (item)
            detail_ = new RecordingDetail(workbench_, item, *recordingPage_, *recordingActions_);
    }
    takeFocusToList();
}

// The focus that a recording left goes to the list, where the recording selected now is heard, once the list can take
// it, or to the toggle that brings a hidden list back; unless the user has put it somewhere meanwhile.
void DetailPane::takeFocusToList() {
    const QWidget* focused = window()->focusWidget();
    if (!focusAwaitsList_ || (focused && focused != window())) {
        focusAwaitsList_ = false;
        return;
    }
    QWidget* list = workbench_.recordingList;
    QWidget* to = workbench_.state.sidebarShown() ? list : sidebarToggle_;
    if (!to || !to->isVisible() || !to->isEnabled())
        return;
    focusAwaitsList_ = false;
    to->setFocus(Qt::OtherFocusReason);
}

} // namespace orvane
