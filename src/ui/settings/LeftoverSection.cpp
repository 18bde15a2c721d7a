/*
 * Lists leftovers and has them deleted after a question. A subclass passes the full list to show,
 * which builds all rows anew. A delete button leads to confirm, and the destructive answer there
 * calls the discard callback with the ids. No row is removed at that point: the subclass has to
 * call show again when its data has changed.
 */
#include "ui/settings/LeftoverSection.h"

#include "app/Admission.h"
#include "app/FailureCause.h"
#include "core/library/ByteCount.h"
#include "ui/kit/Kit.h"

namespace orvane {

LeftoverSection::LeftoverSection(const UiText& title, const UiText& footer, Texts texts, Discard discard,
                                 const Activity& activity)
    : FormSection(title, footer), texts_(std::move(texts)), discard_(std::move(discard)) {
    observe(this, {&activity},
            [this, &activity] { setEnabledKeepingFocus(this, canManageRecordings(activity.facts())); });
}

void LeftoverSection::show(std::vector<Entry> entries, bool discardFailed,
                           const std::optional<std::string>& discardCause) {
    entries_ = std::move(entries);
    // Has to come before clear, because the focused button may be among the rows that go.
    releaseFocus(this);
    clear();
    for (const Entry& entry : entries_)
        addEntry(entry);
    // For a single entry the button in its row already does the same.
    if (entries_.size() > 1)
        add(leading(new Button("全部删除…", Button::Role::destructive, [this] { confirm(entries_); })));
    if (discardFailed)
        add(new Label(withCauseSentence(texts_.discardFailed, discardCause), type::body, tone::secondaryInk));
    setShown(this, !entries_.empty() || discardFailed);
}

void LeftoverSection::addEntry(const Entry& entry) {
    auto* size = (new Label(formatByteCount(entry.bytes), type::body, tone::secondaryInk))->lines(1);
    // The action takes a copy of the entry, since the reference points into entries_, which the
    // next show replaces.
    auto* remove = new IconButton("trash", texts_.removeOne, [this, entry] { confirm({entry}); }, 28, 14);
    addRow(entry.title, {size, remove->tone(tone::danger)}, entry.detail);
}

void LeftoverSection::confirm(const std::vector<Entry>& entries) {
    using Role = AlertButton::Role;
    // The ids are copied into the alert, so the deletion covers exactly the entries that the
    // question counted, even if show runs while it is open. Two entries of 1000 and 500 bytes give
    // a count of 2 and a sum of 1500.
    std::vector<Uuid> ids;
    std::int64_t bytes = 0;
    for (const Entry& entry : entries) {
        ids.push_back(entry.id);
        bytes += entry.bytes;
    }
    showAlert(this, fmt::format("删除 {} 份未恢复的{}？", ids.size(), texts_.noun),
              fmt::format("将释放 {}。此操作无法撤销，{}。", formatByteCount(bytes), texts_.unaffected),
              {{"取消", Role::cancel}, {"删除", Role::destructive, [this, ids] { discard_(ids); }}});
}

} // namespace orvane
