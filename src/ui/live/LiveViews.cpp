/*
 * Connects the realtime controller and the capture flow to their places in the main window.
 * installLiveViews sets up the consent alert, the transcript page with its jump button, the
 * sidebar button and the cancel command, whose callbacks ask the controllers for their current
 * state. Those callbacks keep references to the controllers and the workbench, so these must
 * outlive the views.
 */
#include "ui/live/LiveViews.h"

#include "app/capture/CaptureFlow.h"
#include "app/capture/CaptureTexts.h"
#include "app/live/RealtimeController.h"
#include "core/providers/ProviderEndpoints.h"
#include "ui/kit/Kit.h"
#include "ui/live/LiveTranscriptView.h"
#include "ui/shell/Workbench.h"

namespace orvane {
namespace {

std::string consentMessage(const RealtimeConsent& consent) {
    const auto& fields = consent.configuration.fields();
    std::string sources = "麦克风";
    // Without a target the microphone is the one source named; with one, its mode and scope take
    // that place.
    if (const auto& target = consent.target)
        sources = fmt::format("{} · {}", sourceLabel(target->selection.mode()), target->selection.scopeLabel());
    return fmt::format("{}\n{}\n{}\n所选来源的混音将持续外发，可能产生供应商费用。本地来源音频会独立保存。", sources,
                       fields.realtimeModel, endpoints::realtime(fields));
}

void presentConsents(Workbench& workbench, RealtimeController& realtime) {
    // Identifies the pending consent by its session, so the consent of another session counts as a
    // different one. The builder below dereferences the consent and may run only while there is
    // one.
    const auto shownConsent = [&realtime]() -> std::optional<std::string> {
        const auto& consent = realtime.consent();
        return consent ? std::optional(fmt::format("{}", consent->sessionID)) : std::nullopt;
    };
    presentFor(workbench.window, {&realtime}, shownConsent, [&] {
        return new Alert(workbench.window, "开始录音并实时发送音频？", consentMessage(*realtime.consent()),
                         {{"取消", AlertButton::Role::cancel, [&realtime] { realtime.dismissConsent(); }},
                          {"确认开始", AlertButton::Role::guarded, [&realtime] { realtime.confirm(); }}});
    });
}

std::span<const RealtimeSentence> shownSentences(const RealtimeController& realtime) {
    // The span points into the job's document, so it must be used before that changes;
    // setTranscript copies what it needs.
    const RealtimeJobSnapshot* job = realtime.liveJob();
    return job ? job->document.sentences : std::span<const RealtimeSentence>();
}

std::string shownPartial(const RealtimeController& realtime, const CaptureFlow& capture) {
    // Partial text belongs to a running recording. In any other status, or while the capture is
    // being saved, the result is empty and the unfinished line goes away.
    const bool records = capture.controller().snapshot().status == CaptureStatus::recording && !capture.savingCapture();
    return records && realtime.liveJob() && realtime.partial() ? realtime.partial()->text : "";
}

void addTranscript(Workbench& workbench, const RealtimeController& realtime, const CaptureFlow& capture) {
    const LibraryBrowser& browser = workbench.context.browser;
    auto* view = new LiveTranscriptView;
    const auto hasText = [&] { return !shownSentences(realtime).empty() || !shownPartial(realtime, capture).empty(); };
    observe(view, {&realtime, &capture},
            [&, view] { view->setTranscript(shownSentences(realtime), shownPartial(realtime, capture)); });
    workbench.livePages->add(LivePage::transcript, view, {&realtime, &capture}, hasText);
    // The browser can change in other ways than its tab, so the last tab is remembered and
    // compared. It sits behind a shared pointer because the lambda's own captures are const.
    browser.onChange(view, [view, &browser, tab = std::make_shared<DetailTab>(browser.tab())] {
        if (std::exchange(*tab, browser.tab()) != browser.tab())
            view->jumpToLatest();
    });

    auto* jump = new Button("回到最新", Button::Role::link, [view] { view->jumpToLatest(); });
    jump->symbol("arrow.down")->textStyle(type::banner);
    // Watches following itself, so the button can come and go as the user scrolls, without a
    // change in either controller.
    workbench.liveTools->add(LiveTool::jumpToLatest, jump, {&view->following()},
                             [view] { return !view->following().isOn(); });
}

void addWayBack(Workbench& workbench, RealtimeController& realtime, const CaptureFlow& capture) {
    auto* back = new Button("实时转写", Button::Role::link, [&realtime] { realtime.returnToOwner(); });
    back->symbol("waveform")->textStyle(type::caption);
    workbench.sidebarWork->add(SidebarWork::live, box(row(0, {back, stretch})), {&realtime, &capture},
                               [&] { return realtime.sourceLocked() && !capture.controller().isBusy(); });
    observe(back, {&realtime}, [back, &realtime] { back->setText(realtime.statusLabel()); });
}

} // namespace

void installLiveViews(Workbench& workbench, RealtimeController& realtime, const CaptureFlow& capture) {
    presentConsents(workbench, realtime);
    addTranscript(workbench, realtime, capture);
    addWayBack(workbench, realtime, capture);
    workbench.commands.add(
        Command::cancelLiveTranscription, "取消实时转写，保留录音", [&realtime] { realtime.cancel(); }, {&realtime},
        [&realtime] { return realtime.canCancel(); });
}

} // namespace orvane
