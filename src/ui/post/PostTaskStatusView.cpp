/*
 * Switches one banner between a running job's progress and a line on how the job stands. refresh()
 * sets every widget anew from the requests and their controller, so no state is kept here between
 * calls. Cancelling counts as not running: the progress gives way to the outcome row, with a
 * spinner in place of the mark until the cancelling is over.
 */
#include "ui/post/PostTaskStatusView.h"

#include "app/post/PostRequests.h"
#include "ui/kit/Kit.h"
#include "ui/post/PostTaskProgressView.h"
#include "ui/post/PostTexts.h"
#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

constexpr int spacing = 12;

} // namespace

PostTaskStatusView::PostTaskStatusView(const RecordingDetail& detail, PostRequests& requests)
    : StatusBanner({}, spacing),
      detail_(detail),
      requests_(requests),
      progress_(new PostTaskProgressView(requests.transcription())),
      spinner_(new Spinner(14)),
      mark_(new SymbolView("exclamationmark.circle")),
      title_(new Label({}, type::banner)),
      saved_(new Label({}, type::banner, tone::secondaryInk)),
      outcome_(box(row(spacing, {spinner_, mark_, grow(column(3, {title_, saved_}))}))),
      retry_(new Button("重试转写", Button::Role::link, [&requests] { requests.retryTranscription(); })),
      cancel_(new Button("取消任务", Button::Role::link, [&requests] { requests.transcription().cancel(); })) {
    cancel_->tip("取消转写，保留已完成正文");
    for (const LayoutItem& item : LayoutItems{grow(progress_), grow(outcome_), retry_, cancel_})
        add(item);
    observe(this, {&requests}, [this] { refresh(); });
}

void PostTaskStatusView::refresh() {
    const TranscriptionController& controller = requests_.transcription();
    const auto& job = controller.job();
    const bool running = controller.busy() && !controller.cancelling();
    // There may be no job; the title then comes from the notice or the general wording, and no
    // saved part is shown.
    const bool cancelled = job && job->status == PostJobStatus::cancelled;

    progress_->setVisible(running);
    outcome_->setVisible(!running);
    spinner_->setVisible(controller.cancelling());
    mark_->setVisible(!controller.cancelling());
    mark_->setSymbol(cancelled ? "stop.circle" : "exclamationmark.circle");
    title_->setText(controller.notice().value_or(cancelled ? "录后转写已取消" : "录后转写未完成"));
    saved_->showText(job ? postSavedText(*detail_.item(), *job) : std::nullopt);

    retry_->setText(postRetryLabel(job, controller.managedFailure()));
    setShownKeepingFocus(retry_, requests_.canRetryTranscription());
    // Stays in view for as long as the job is unfinished, and is merely disabled while the
    // controller cannot cancel.
    setShownKeepingFocus(cancel_, controller.unfinished());
    setEnabledKeepingFocus(cancel_, controller.canCancel());
}

} // namespace orvane
