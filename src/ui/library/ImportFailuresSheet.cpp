/*
 * Shows which files an import could not take, or took in part, as a scrolling list of rows, and
 * offers to import the failed ones again. The constructor turns the import's two lists into rows
 * once, so later changes to those lists do not reach an open sheet. The list works out its own
 * height from the rows at its width, and an accessibility factory presents each row as a list
 * item. Both the import and the activity are held by reference and must outlive the sheet.
 */
#include "ui/library/ImportFailuresSheet.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/library/AudioImport.h"
#include "ui/kit/Kit.h"

#include <QAccessibleWidget>
#include <QScrollArea>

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

// As tall as its rows, up to the first `shownRows` of them and no taller than `tallest`, so that the sheet fits a small
// window; then it scrolls. A row takes as many lines as its name, folder and reason need at the list's width, so that
// no one height fits every row.
class FailureList : public QScrollArea {
public:
    static constexpr int shownRows = 6;
    static constexpr int tallest = 300;

    explicit FailureList(QBoxLayout* rows) : rows_(rows) {
        setWidgetResizable(true);
        setWidget(box(rows));
        // Has to follow setWidget(), which turns the background fill on.
        widget()->setAutoFillBackground(false);
        setFocusPolicy(Qt::NoFocus);
        makeTransparent(this);
        QSizePolicy policy = sizePolicy();
        // Layouts ask for heightForWidth() only where the size policy says so.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Adds margins, row heights and the gaps between rows. With margins of 4 above and below and a
    // spacing of 2, two rows of 50 give 8 + 50 + 2 + 50 = 110; six such rows give 318, cut to 300.
    int heightForWidth(int width) const override {
        const QMargins margins = rows_->contentsMargins();
        const int rowWidth = width - margins.left() - margins.right();
        int height = margins.top() + margins.bottom();
        int shown = 0;
        // The trailing stretch has no widget, so it adds neither height nor spacing.
        for (int index = 0; index < rows_->count() && shown < shownRows; ++index)
            if (const QWidget* row = rows_->itemAt(index)->widget())
                height += (shown++ > 0 ? rows_->spacing() : 0) +
                          (row->hasHeightForWidth() ? row->heightForWidth(rowWidth) : row->sizeHint().height());
        return std::min(height, tallest);
    }
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QBoxLayout* rows_;
};

// FailureRow has no meta-object of its own, so the class name passed in cannot identify it and the
// cast does. Null leaves other objects to Qt's remaining factories.
QAccessibleInterface* failureAccessible(const QString&, QObject* object) {
    auto* row = dynamic_cast<FailureRow*>(object);
    return row ? new QAccessibleWidget(row, QAccessible::ListItem) : nullptr;
}

} // namespace

ImportFailuresSheet::ImportFailuresSheet(QWidget* parent, AudioImport& audioImport, const Activity& activity)
    : Sheet(parent, 520) {
    // A static local, so that the factory is registered with the first sheet and not again with
    // later ones.
    static const bool installed = (QAccessible::installFactory(failureAccessible), true);
    (void)installed;
    onCancel([&audioImport] { audioImport.setShowingFailures(false); });
    const auto& failures = audioImport.failures();
    const auto& incomplete = audioImport.incompleteFiles();
    LayoutItems rows;
    for (const auto& failure : failures)
        rows.push_back(new FailureRow(failure));
    // An incomplete file carries no reason of its own, so each gets the same text, after the
    // failures.
    for (const auto& file : incomplete)
        rows.push_back(new FailureRow({file, "不完整，只导入了其中的部分"}));
    // Takes up spare height, so that a few rows stay together at the top.
    rows.push_back(stretch);
    auto* list = new FailureList(column(2, rows, padding(4, 8)));
    list->setAccessibleName(failures.empty() ? "不完整的文件" : "导入失败的文件");

    auto* close = cancelButton("关闭");
    // With no failures there is nothing to retry, so the sheet ends here with a close button
    // alone.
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
    // Three failures and two incomplete files give "3 个文件导入失败，2 个文件不完整".
    const auto title = incomplete.empty()
                           ? fmt::format("{} 个文件导入失败", failures.size())
                           : fmt::format("{} 个文件导入失败，{} 个文件不完整", failures.size(), incomplete.size());
    setLayout(column(12,
                     {sheetTitle(title), new Panel(column(0, {list})),
                      caption("原文件未修改。处理上述原因后可重新导入。"), row(8, {stretch, close, again})},
                     sheetPadding));
    // Ties the retry button to whether the activity admits an import.
    observe(this, {&activity}, [again, &activity] { again->setEnabled(canImport(activity.facts())); });
}

} // namespace orvane
