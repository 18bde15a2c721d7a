#include "ui/library/ImportFailuresSheet.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/library/AudioImport.h"
#include "ui/kit/Kit.h"

namespace orvane {

ImportFailuresSheet::ImportFailuresSheet(QWidget* parent, AudioImport& audioImport, const Activity& activity)
    : Sheet(parent, 520) {
    onCancel([&audioImport] { audioImport.setShowingFailures(false); });
    const auto& failures = audioImport.failures();
    LayoutItems rows;
    for (const auto& failure : failures) {
        auto* name = (new Label(failure.file.filename().string()))->lines(2);
        setTip(name, failure.file.string());
        rows.push_back(column(2, {name, caption(failure.reason)}));
    }
    rows.push_back(stretch);
    auto* list = scrolled(column(10, rows, padding(10, 12)));
    list->setAccessibleName("导入失败的文件");
    list->setFixedHeight(std::min<int>(static_cast<int>(failures.size()), 6) * 46 + 24);

    auto* again = defaultButton("重新导入", [this, &audioImport] {
        dismiss();
        audioImport.setShowingFailures(false);
        audioImport.importFailedAgain();
    });
    setLayout(
        column(12,
               {sheetTitle(fmt::format("{} 个文件导入失败", failures.size())), new Panel(column(0, {list})),
                caption("原文件未修改。处理上述原因后可重新导入。"), row(8, {stretch, cancelButton("关闭"), again})},
               sheetPadding));
    observe(this, {&activity}, [again, &activity] { again->setEnabled(canImport(activity.facts())); });
}

} // namespace orvane
