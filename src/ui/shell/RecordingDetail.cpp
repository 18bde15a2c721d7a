/*
 * Builds the screen of one recording and keeps it current. The constructor lays out an empty frame
 * and puts its toolbar into the layout it is given, then lets each installer in `detailParts` fill
 * the frame before `refresh` is tied to the sources. `refresh` shows the toolbar only while
 * `canProcess()` holds, builds a tab on its first visit and hides the others.
 */
#include "ui/shell/RecordingDetail.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "ui/kit/Button.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Widgets.h"

#include <ranges>
#include <vector>

namespace orvane {

RecordingDetail::RecordingDetail(Workbench& workbench, LibraryItemPtr item, QWidget& page, QLayout& toolbarEnd)
    : workbench_(workbench), item_(std::move(item)), tabArea_(column(0)) {
    QWidget* header = box(column(5, {row(0, {titleRow, stretch}), metadataRow}, {0, 10, 0, 12}));
    tabArea_->addStretch(0);
    setLayout(column(0, {readingColumn(header), readingColumn(banners), grow(tabArea_)}));
    page.layout()->addWidget(this);
    toolbarEnd.addWidget(toolbar);

    auto* more = new IconButton("ellipsis", "更多录音操作", {}, 32);
    more->tip("录音信息、转写与更多操作")->menu([this](QMenu& menu) { workbench_.moreMenu.fill(menu, *this); });
    toolbar->add(ToolbarAction::more, more);

    for (const auto& install : workbench.detailParts)
        install(*this);
    observe(this, sources(), [this] { refresh(); });
    show();
}

// The toolbar sits in a layout outside this widget, so the loop over the children would miss it.
// Its QPointer is null if it was deleted earlier, and then the delete does nothing.
RecordingDetail::~RecordingDetail() {
    // The parts may call back as they go, so they go while this is whole.
    delete toolbar;
    // Looks for the first child afresh each time, since deleting one may delete others.
    while (auto* child = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
}

const LibraryItemPtr& RecordingDetail::item() const {
    // The list's read may outline the transcript for a moment, until the selected one is read whole again.
    if (auto selected = workbench_.context.browser.selectedItem();
        selected && selected->id() == id() && selected->transcriptRead())
        item_ = std::move(selected);
    return item_;
}

bool RecordingDetail::canProcess() const {
    return !item()->local.deletedAt && !captureActive(workbench_.context.activity.facts());
}

Sources RecordingDetail::sources(Sources more) const {
    more.insert(more.end(), {&workbench_.context.browser, &workbench_.context.activity, &participants_});
    return more;
}

void RecordingDetail::refresh() {
    toolbar->setVisible(canProcess());
    const DetailTab current = workbench_.context.browser.tab();
    // Without a builder for the current tab, nothing is inserted and no tab is chosen below.
    if (const auto make = workbench_.tabs.find(current); make != workbench_.tabs.end() && !tabs_.contains(current))
        tabArea_->insertWidget(0, tabs_[current] = make->second(*this), 1);
    const auto values = tabs_ | std::views::values;
    const std::vector<QWidget*> contents(values.begin(), values.end());
    showOnlyKeepingFocus(contents, tabs_.contains(current) ? tabs_.at(current) : nullptr);
}

} // namespace orvane
