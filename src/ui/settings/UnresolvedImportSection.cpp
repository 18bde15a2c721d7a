#include "ui/settings/UnresolvedImportSection.h"

#include "app/Admission.h"
#include "core/library/ByteCount.h"
#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"

namespace orvane {

UnresolvedImportSection::UnresolvedImportSection(UnresolvedImportList& list, const Activity& activity)
    : FormSection(
          "未恢复的导入",
          "导入中断后留在资料库中的副本，无法证明完整，因此不能恢复成录音。删除只移除这些副本，原文件不受影响。"),
      list_(list) {
    observe(this, {&list}, [this] { refresh(); });
    observe(this, {&activity},
            [this, &activity] { setEnabledKeepingFocus(this, canManageRecordings(activity.facts())); });
}

void UnresolvedImportSection::refresh() {
    const std::vector<UnresolvedImport>& imports = list_.imports();
    releaseFocus(this);
    clear();
    for (const UnresolvedImport& import : imports)
        addImport(import);
    if (imports.size() > 1)
        add(leading(new Button("全部删除…", Button::Role::destructive, [this] { confirm(list_.imports()); })));
    if (list_.discardFailed())
        add(new Label("部分导入未能删除，请等导入结束后重试。", type::body, tone::secondaryInk));
    setShown(this, !imports.empty() || list_.discardFailed());
}

void UnresolvedImportSection::addImport(const UnresolvedImport& import) {
    auto* size = (new Label(formatByteCount(import.bytes), type::body, tone::secondaryInk))->lines(1);
    auto* remove = new IconButton("trash", "删除这份导入副本", [this, import] { confirm({import}); }, 28, 14);
    addRow(import.title, {size, remove->tone(tone::danger)}, "导入于 " + RecordingDate::longText(import.createdAt));
}

void UnresolvedImportSection::confirm(const std::vector<UnresolvedImport>& imports) {
    using Role = AlertButton::Role;
    std::vector<Uuid> ids;
    std::int64_t bytes = 0;
    for (const UnresolvedImport& import : imports) {
        ids.push_back(import.id);
        bytes += import.bytes;
    }
    showAlert(this, fmt::format("删除 {} 份未恢复的导入？", ids.size()),
              fmt::format("将释放 {}。此操作无法撤销，原文件与已保存的录音不受影响。", formatByteCount(bytes)),
              {{"取消", Role::cancel}, {"删除", Role::destructive, [this, ids] { list_.discard(ids); }}});
}

} // namespace orvane
