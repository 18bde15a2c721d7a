#include "ui/settings/CaptureRemnantSection.h"

#include "app/Admission.h"
#include "core/library/ByteCount.h"
#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"

namespace orvane {

CaptureRemnantSection::CaptureRemnantSection(CaptureRemnantList& list, const Activity& activity)
    : FormSection("未恢复的录音片段",
                  "录音中断时保留的原始音频，无法直接播放。确认不再需要后可删除，已保存的录音不受影响。"),
      list_(list) {
    observe(this, {&list}, [this] { refresh(); });
    observe(this, {&activity},
            [this, &activity] { setEnabledKeepingFocus(this, canManageRecordings(activity.facts())); });
}

void CaptureRemnantSection::refresh() {
    const std::vector<CaptureRemnant>& remnants = list_.remnants();
    releaseFocus(this);
    clear();
    for (const CaptureRemnant& remnant : remnants)
        addRemnant(remnant);
    if (remnants.size() > 1)
        add(leading(new Button("全部删除…", Button::Role::destructive, [this] { confirm(list_.remnants()); })));
    if (list_.discardFailed())
        add(new Label("部分片段未能删除，请结束录音或其他任务后重试。", type::body, tone::secondaryInk));
    setShown(this, !remnants.empty() || list_.discardFailed());
}

void CaptureRemnantSection::addRemnant(const CaptureRemnant& remnant) {
    auto* size = (new Label(formatByteCount(remnant.bytes), type::body, tone::secondaryInk))->lines(1);
    auto* remove = new IconButton("trash", "删除这份片段", [this, remnant] { confirm({remnant}); }, 28, 14);
    addRow(RecordingDate::longText(remnant.modified), {size, remove->tone(tone::danger)},
           remnant.savedTitle ? "「" + *remnant.savedTitle + "」未能并入的部分" : "未能恢复成录音");
}

void CaptureRemnantSection::confirm(const std::vector<CaptureRemnant>& remnants) {
    using Role = AlertButton::Role;
    std::vector<Uuid> ids;
    std::int64_t bytes = 0;
    for (const CaptureRemnant& remnant : remnants) {
        ids.push_back(remnant.id);
        bytes += remnant.bytes;
    }
    showAlert(this, fmt::format("删除 {} 份未恢复的片段？", ids.size()),
              fmt::format("将释放 {}。此操作无法撤销，已保存的录音不受影响。", formatByteCount(bytes)),
              {{"取消", Role::cancel}, {"删除", Role::destructive, [this, ids] { list_.discard(ids); }}});
}

} // namespace orvane
