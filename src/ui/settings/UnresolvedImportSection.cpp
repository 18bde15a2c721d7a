/*
 * Feeds the imports left in UnresolvedImportList to LeftoverSection, which is given the texts and
 * the discard action. Each change of the list leads to refresh(), which hands over a full new set
 * of entries.
 */
#include "ui/settings/UnresolvedImportSection.h"

#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"

namespace orvane {

UnresolvedImportSection::UnresolvedImportSection(UnresolvedImportList& list, const Activity& activity)
    : LeftoverSection(
          "未恢复的导入",
          "导入中断后留在资料库中的副本，无法证明完整，因此不能恢复成录音。删除只移除这些副本，原文件不受影响。",
          {.noun = "导入",
           .removeOne = "删除这份导入副本",
           .discardFailed = "部分导入未能删除，请等导入结束后重试。",
           .unaffected = "原文件与已保存的录音不受影响"},
          [&list](const std::vector<Uuid>& ids) { list.discard(ids); }, activity),
      list_(list) {
    // The list is held by reference here and in the discard action, so it must outlive the
    // section.
    observe(this, {&list}, [this] { refresh(); });
}

void UnresolvedImportSection::refresh() {
    std::vector<Entry> entries;
    for (const UnresolvedImport& import : list_.imports())
        entries.push_back({.id = import.id,
                           .bytes = import.bytes,
                           .title = import.title,
                           .detail = "导入于 " + RecordingDate::longText(import.createdAt)});
    // The failure and its cause go along with the entries, so all three come from the same state
    // of the list.
    show(std::move(entries), list_.discardFailed(), list_.discardCause());
}

} // namespace orvane
