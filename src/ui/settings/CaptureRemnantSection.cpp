/*
 * Shows the remnants of a capture list through the generic leftover section. Each change of the
 * list makes refresh turn all remnants into entries and hand them to show, and a confirmed
 * deletion returns to the list as ids. The list must outlive the section, which holds it by
 * reference.
 */
#include "ui/settings/CaptureRemnantSection.h"

#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"

namespace orvane {

CaptureRemnantSection::CaptureRemnantSection(CaptureRemnantList& list, const Activity& activity)
    : LeftoverSection(
          "未恢复的录音片段", "录音中断时保留的原始音频，无法直接播放。确认不再需要后可删除，已保存的录音不受影响。",
          {.noun = "片段",
           .removeOne = "删除这份片段",
           .discardFailed = "部分片段未能删除，请结束录音或其他任务后重试。",
           .unaffected = "已保存的录音不受影响"},
          [&list](const std::vector<Uuid>& ids) { list.discard(ids); }, activity),
      list_(list) {
    observe(this, {&list}, [this] { refresh(); });
}

void CaptureRemnantSection::refresh() {
    std::vector<Entry> entries;
    for (const CaptureRemnant& remnant : list_.remnants())
        entries.push_back(
            {.id = remnant.id,
             .bytes = remnant.bytes,
             .title = RecordingDate::longText(remnant.modified),
             .detail = remnant.savedTitle ? "「" + *remnant.savedTitle + "」未能并入的部分" : "未能恢复成录音"});
    // The failure is passed on even when no entries are left, since the base class stays visible
    // to report it.
    show(std::move(entries), list_.discardFailed(), list_.discardCause());
}

} // namespace orvane
