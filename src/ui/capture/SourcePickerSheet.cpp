/*
 * Offers the whole system in row 0 and one program in each row below it, and passes the choice to
 * the SourcePickerController. The rows and shown_ grow together: row n stands for shown_[n - 1].
 * refresh() only appends, so a selected row keeps its meaning while the controller's list changes.
 */
#include "ui/capture/SourcePickerSheet.h"

#include "ui/kit/Kit.h"

#include <QListWidget>

namespace orvane {
namespace {

void addRow(QListWidget& list, std::string_view symbol, const UiText& name) {
    auto* item = new QListWidgetItem(symbolIcon(symbol), name, &list);
    item->setSizeHint({0, 34});
}

} // namespace

SourcePickerSheet::SourcePickerSheet(QWidget* parent, SourcePickerController& picker)
    : Sheet(parent, 420), picker_(picker), list_(new QListWidget) {
    list_->setAccessibleName("音源");
    list_->setIconSize({17, 17});
    // Room for five rows, 170 pixels. The 34 is the row height that addRow() sets, so the two
    // change together.
    list_->setFixedHeight(5 * 34);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(list_);
    addRow(*list_, "laptopcomputer", "整个系统");
    list_->setCurrentRow(0);

    // Shared by a double click and the default button, so both confirm the selected row.
    const Action confirm = [this] { picker_.pick(current()); };
    connect(list_, &QListWidget::itemDoubleClicked, this, confirm);
    onCancel([this] { picker_.cancel(); });
    setLayout(column(14,
                     {sheetTitle("选择要录制的声音", "录制整个系统，或只录制一个应用。Orvane 自己的播放不会被录入。"),
                      new Panel(column(0, {list_}, padding(6))), caption("应用开始播放声音后，才会出现在列表中。"),
                      row(8, {stretch, cancelButton(), defaultButton("开始录音", confirm)})},
                     sheetPadding));
    list_->setFocus();
    observe(this, {&picker}, [this] { refresh(); });
}

std::optional<SoundApplication> SourcePickerSheet::current() const {
    const int row = list_->currentRow();
    // Row 3 gives shown_[2]. Row 0 gives nullopt, which stands for the whole system, and so does
    // -1, Qt's value for no current row.
    return row < 1 ? std::nullopt : std::optional(shown_.at(std::size_t(row - 1)));
}

// A row stays when its program falls silent: nothing moves under the pointer, and the choice of one program never
// turns into the whole system.
void SourcePickerSheet::refresh() {
    for (const SoundApplication& application : picker_.applications()) {
        // Programs are compared by value, so one that is listed already, or comes twice, gets no
        // second row.
        if (std::ranges::count(shown_, application) > 0)
            continue;
        // Keep this with the addRow() below: one without the other would shift what current()
        // returns.
        shown_.push_back(application);
        addRow(*list_, "macwindow", application.name);
    }
}

} // namespace orvane
