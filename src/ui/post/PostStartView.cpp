/*
 * Offers the way into a transcription for the recording on display. Three widgets share one
 * centred row, and an observer shows at most one of them, chosen from the state of the detail and
 * the requests. The start button stays in place but disabled while there is a reason against
 * starting, and its tip then gives that reason. The lambdas hold references, so workbench, detail
 * and requests must outlive the view.
 */
#include "ui/post/PostStartView.h"

#include "app/post/PostRequests.h"
#include "ui/kit/Kit.h"
#include "ui/post/PostTexts.h"
#include "ui/post/PostViews.h"
#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

constexpr int largeButtonHeight = 34;

enum class Offer { nothing, checking, setUp, start };

// The order matters: a check under way for this recording wins over everything else, and settings
// are offered only where the audio is available and the recording has no unfinished job.
Offer offerOf(const RecordingDetail& detail, const PostRequests& requests) {
    const TranscriptionController& controller = requests.transcription();
    if (controller.asking() && controller.noticeRecordingID() == detail.id())
        return Offer::checking;
    if (!detail.canProcess() || detail.item()->local.availability != AudioAvailability::available ||
        (controller.unfinished() && controller.ownerRecordingID() == detail.id()))
        return Offer::nothing;
    return requests.needsSetup() ? Offer::setUp : Offer::start;
}

std::string startHelp(const PostRequests& requests) {
    const auto local = requests.defaultLocalPost();
    return requests.postBlockReason().value_or(local ? std::string(localPostEngineName(*local))
                                                     : "确认后发送音频至云端转写");
}

Button* largeButton(const UiText& text, Action action) {
    auto* button = new Button(text, Button::Role::prominent, std::move(action));
    // Fixed to the text given at construction; a longer one set later would not widen the button.
    button->setFixedSize(button->sizeHint().width() + 12, largeButtonHeight);
    return button;
}

} // namespace

PostStartView::PostStartView(const Workbench& workbench, const RecordingDetail& detail, PostRequests& requests) {
    auto* checking = box(row(8, {new Spinner(14), new Label("正在检查音频", type::body, tone::secondaryInk)}));
    // As tall as the buttons, so that the row keeps its height when they change places.
    checking->setFixedHeight(largeButtonHeight);
    auto* setUp = largeButton("设置录后转写", [&] { openPostSettings(workbench, requests); });
    auto* start = largeButton("开始录后转写", [&requests] { requests.askTranscription(); });
    setLayout(row(0, {stretch, checking, setUp, start, stretch}));
    observe(this, detail.sources({&requests}), [=, &detail, &requests] {
        const Offer offer = offerOf(detail, requests);
        setEnabledKeepingFocus(start, !requests.postBlockReason());
        setTip(start, startHelp(requests));
        QWidget* const offers[] = {checking, setUp, start};
        showOnlyKeepingFocus(offers, offer == Offer::checking ? checking
                                     : offer == Offer::setUp  ? setUp
                                     : offer == Offer::start  ? start
                                                              : nullptr);
    });
}

} // namespace orvane
