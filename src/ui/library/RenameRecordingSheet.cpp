/*
 * Asks for a new title and closes only once the rename has succeeded; after a failure it stays
 * open with the typed text. The save button starts a coroutine that waits for the result, and one
 * refresh function keeps the notice and the button up to date.
 */
#include "ui/library/RenameRecordingSheet.h"

#include "app/Activity.h"
#include "app/Notice.h"
#include "app/library/RecordingActions.h"
#include "base/Job.h"
#include "core/library/RecordingTitle.h"
#include "ui/kit/Kit.h"

#include <QPointer>

namespace orvane {
namespace {

// The sheet may be destroyed during the wait, which empties the pointer, so it is tested after the
// result has come.
Task<> dismissOnSuccess(QPointer<Sheet> sheet, Future<bool> renamed) {
    if (co_await renamed && sheet)
        sheet->dismiss();
}

} // namespace

RenameRecordingSheet::RenameRecordingSheet(QWidget* parent, const AppContext& context, RecordingActions& actions,
                                           Uuid id, const std::string& title)
    : Sheet(parent, 420) {
    auto* field = new TextField("录音标题");
    auto* notice = caption();
    auto* save = defaultButton("保存", [=, this, &actions, executor = context.executor] {
        spawnLogged(executor, dismissOnSuccess(this, actions.rename(id, field->value())));
    });
    setLayout(
        column(18, {sheetTitle("重命名录音"), field, notice, row(8, {stretch, cancelButton(), save})}, sheetPadding));
    field->setValue(title);
    field->selectAll();
    field->setFocus();
    // Cleared before observing, so that a notice from earlier work does not appear in this sheet.
    context.notice.clear();

    const Action refresh = [=] {
        notice->showText(context.notice.text());
        save->setEnabled(!context.activity.facts().isMutating && RecordingTitle::accept(field->value()));
    };
    // Typing changes neither the notice nor the activity, so it needs its own trigger to have the
    // title checked again.
    connect(field, &QLineEdit::textEdited, this, refresh);
    observe(this, {&context.notice, &context.activity}, refresh);
}

} // namespace orvane
