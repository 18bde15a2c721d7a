#include "ui/library/ImportFailuresSheet.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/library/AudioImport.h"
#include "ui/kit/Kit.h"

#include <QAccessibleWidget>

namespace orvane {
namespace {

// A failed file and its reason, one stop of Tab, so that a reader hears which file failed and why.
class FailureRow : public QWidget {
public:
    explicit FailureRow(const ImportFailure& failure) {
        // The same name may stand in several folders.
        const std::string file = failure.file.filename().string();
        const std::string folder = failure.file.parent_path().string();
        setAccessibleName(UiText(fmt::format("{} · {} · {}", file, folder, failure.reason)));
        setFocusPolicy(Qt::TabFocus);
        auto* name = (new Label(file))->lines(2);
        setTip(name, failure.file.string());
        auto* place = caption(folder);
        setTip(place, failure.file.string());
        setLayout(column(2, {name, place, caption(failure.reason)}, padding(6, 4)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hasKeyboardFocus(this))
            return;
        WidgetPainter painter(this);
        drawFocusRing(painter, rect(), controlRadius);
    }
};

QAccessibleInterface* failureAccessible(const QString&, QObject* object) {
    auto* row = dynamic_cast<FailureRow*>(object);
    return row ? new QAccessibleWidget(row, QAccessible::ListItem) : nullptr;
}

} // namespace

ImportFailuresSheet::ImportFailuresSheet(QWidget* parent, AudioImport& audioImport, const Activity& activity)
    : Sheet(parent, 520) {
    static const bool installed = (QAccessible::installFactory(failureAccessible), true);
    (void)installed;
    onCancel([&audioImport] { audioImport.setShowingFailures(false); });
    const auto& failures = audioImport.failures();
    const auto& incomplete = audioImport.incompleteFiles();
    LayoutItems rows;
    for (const auto& failure : failures)
        rows.push_back(new FailureRow(failure));
    for (const auto& file : incomplete)
        rows.push_back(new FailureRow({file, "不完整，只导入了其中的部分"}));
    rows.push_back(stretch);
    const auto count = failures.size() + incomplete.size();
    auto* list = scrolled(column(2, rows, padding(4, 8)));
    list->setAccessibleName(failures.empty() ? "不完整的文件" : "导入失败的文件");
    list->setFixedHeight(std::min<int>(static_cast<int>(count), 6) * 46 + 24);

    auto* close = cancelButton("关闭");
    if (failures.empty()) {
        setLayout(column(12,
                         {sheetTitle(fmt::format("{} 个文件不完整", incomplete.size())), new Panel(column(0, {list})),
                          caption("原文件未修改。已导入其中可读的部分。"), row(8, {stretch, close})},
                         sheetPadding));
        return;
    }
    auto* again = defaultButton("重新导入", [this, &audioImport] {
        dismiss();
        audioImport.setShowingFailures(false);
        audioImport.importFailedAgain();
    });
    const auto title = incomplete.empty()
                           ? fmt::format("{} 个文件导入失败", failures.size())
                           : fmt::format("{} 个文件导入失败，{} 个文件不完整", failures.size(), incomplete.size());
    setLayout(column(12,
                     {sheetTitle(title), new Panel(column(0, {list})),
                      caption("原文件未修改。处理上述原因后可重新导入。"), row(8, {stretch, close, again})},
                     sheetPadding));
    observe(this, {&activity}, [again, &activity] { again->setEnabled(canImport(activity.facts())); });
}

} // namespace orvane
