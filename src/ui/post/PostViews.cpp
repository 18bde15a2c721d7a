/*
 * Connects transcription to the window: commands, the more menu, banners, the way back in the
 * sidebar and the consent sheet. installPostViews() registers them all; from then on conditions
 * and observers read the state from the requests and their controller, and the actions call back
 * into these. One controller serves all recordings, so much of the code compares its owner with
 * the recording on display. The registered lambdas hold references, so the workbench and the
 * requests must outlive them.
 */
#include "ui/post/PostViews.h"

#include "app/post/PostRequests.h"
#include "ui/kit/Kit.h"
#include "ui/post/PostConsentView.h"
#include "ui/post/PostTaskStatusView.h"
#include "ui/post/PostTexts.h"
#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

enum class Banner { none, ownJob, otherJob, notice };

// Gives one kind at a time, so the three banners exclude each other. An unfinished job of this
// recording returns first, which lets the next test take an unfinished job for another
// recording's.
Banner bannerOf(const RecordingDetail& detail, const PostRequests& requests) {
    const TranscriptionController& controller = requests.transcription();
    const auto owner = controller.ownerRecordingID();
    // A stopped job that can be retried keeps its banner only if it got somewhere. With
    // completedFrames at 0 the recording falls through to the later tests, and PostStartView can
    // offer a fresh start.
    if (owner == detail.id() &&
        (controller.unfinished() || (requests.canRetryTranscription() && controller.job()->completedFrames > 0)))
        return Banner::ownJob;
    if (detail.canProcess() && controller.unfinished())
        return Banner::otherJob;
    // A notice about another recording shows here only while the controller is not ready.
    if (controller.notice() && (controller.noticeRecordingID() == detail.id() || !controller.ready()))
        return Banner::notice;
    return Banner::none;
}

void addBanners(RecordingDetail& detail, PostRequests& requests) {
    const TranscriptionController& controller = requests.transcription();
    const auto add = [&](Banner kind, QWidget* banner) {
        detail.banners->add(DetailBanner::transcription, banner, detail.sources({&requests}),
                            [kind, &detail, &requests] { return bannerOf(detail, requests) == kind; });
    };
    auto* other = new Label({}, type::banner, tone::secondaryInk);
    auto* visit = new Button("前往查看", Button::Role::link, [&requests] { requests.returnToTranscriptionOwner(); });
    auto* notice = new Label({}, type::banner, tone::secondaryInk);
    add(Banner::ownJob, new PostTaskStatusView(detail, requests));
    add(Banner::otherJob, new StatusBanner({grow(other), visit}));
    add(Banner::notice, new StatusBanner({grow(notice)}));
    observe(&detail, {&controller}, [=, &controller] {
        other->setText(controller.busy() ? "正在转写另一条录音" : "另一条录音的转写未完成");
        notice->setText(controller.notice());
    });
}

void addCommands(Workbench& workbench, PostRequests& requests) {
    TranscriptionController& controller = requests.transcription();
    QAction* transcribe = workbench.commands.add(
        Command::transcribe, "录后转写…", [&requests] { requests.askTranscription(); }, {&requests},
        [&requests] { return !requests.postBlockReason(); });
    // The title depends on the default model, which may change, so an observer sets it.
    observe(transcribe, {&requests},
            [=, &requests] { transcribe->setText(requests.defaultLocalPost() ? "录后转写" : "录后转写…"); });
    workbench.commands.add(
        Command::resumeTranscription, "继续未完成转写", [&requests] { requests.retryTranscription(); }, {&requests},
        [&requests] { return requests.canRetryTranscription(); });
    workbench.commands.add(
        Command::cancelTranscription, "取消转写", [&controller] { controller.cancel(); }, {&controller},
        [&controller] { return controller.canCancel(); });
}

void addMenuSection(QMenu& menu, const Workbench& workbench, PostRequests& requests, const LibraryItem& item) {
    // The menu items keep this action after the function has returned. It captures reference
    // parameters and so reaches the objects themselves; a local value captured this way would
    // dangle.
    const Action openSettings = [&] { openPostSettings(workbench, requests); };
    // Read once for the section: a reason disables both transcription items and is the tip of the
    // first.
    const auto blocked = requests.postBlockReason();
    addSection(menu, "转写");
    if (requests.needsSetup())
        addItem(menu, {"设置录后转写…", "gearshape", openSettings});
    else
        addItem(menu, {.text = item.recording.postTranscript.empty() ? "录后转写…" : "重新转写…",
                       .symbol = "waveform",
                       .action = [&requests] { requests.askTranscription(); },
                       .enabled = !blocked,
                       .tip = blocked});
    if (requests.defaultLocalPost())
        addItem(menu, {"选择本次转写模型…", "slider.horizontal.3", [&requests] { requests.askTranscription(true); },
                       !blocked});
    addItem(menu, {"录后转写设置…", "gearshape", openSettings});
}

void addMoreMenu(Workbench& workbench, PostRequests& requests) {
    workbench.moreMenu.add(MoreMenuPart::transcriptKind, [&requests](QMenu& menu, RecordingDetail& detail) {
        const LibraryItem& item = *detail.item();
        // The transcript of the finished recording wins over the live one; with neither there is
        // no note.
        if (!item.recording.postTranscript.empty())
            addNote(menu, postHeading(item, requests.transcription().job()));
        else if (!item.recording.realtimeTranscript.empty())
            addNote(menu, "实时转写");
    });
    workbench.moreMenu.add(MoreMenuPart::transcription, [&](QMenu& menu, RecordingDetail& detail) {
        addMenuSection(menu, workbench, requests, *detail.item());
    });
}

void addWayBack(Workbench& workbench, PostRequests& requests) {
    const TranscriptionController& controller = requests.transcription();
    const LibraryBrowser& browser = workbench.context.browser;
    auto* back =
        new Button("返回转写中录音", Button::Role::link, [&requests] { requests.returnToTranscriptionOwner(); });
    back->symbol("text.bubble")->textStyle(type::caption);
    // While a consent is being prepared there is no job to go back to.
    workbench.sidebarWork->add(SidebarWork::transcription, box(row(0, {back, stretch})), {&controller, &browser}, [&] {
        // Depends on the selection as well as on the job, hence the browser among the sources.
        return controller.unfinished() && controller.ownerRecordingID() != browser.selectedID();
    });
    observe(back, {&controller},
            [back, &controller] { back->setText(controller.busy() ? "返回转写中录音" : "返回未完成转写"); });
}

void presentConsents(Workbench& workbench, PostRequests& requests) {
    const TranscriptionController& controller = requests.transcription();
    const auto shownConsent = [&]() -> std::optional<std::string> {
        // The consent's id is the key, so a new consent for the same recording gives a new key.
        // Without a consent, or while another recording is selected, there is no key.
        const auto& consent = controller.consent();
        if (!consent || consent->recordingID != workbench.context.browser.selectedID())
            return std::nullopt;
        return fmt::format("{}", consent->id);
    };
    presentFor(workbench.window, {&controller}, shownConsent, [&] { return new PostConsentView(workbench, requests); });
}

} // namespace

void installPostViews(Workbench& workbench, PostRequests& requests) {
    addCommands(workbench, requests);
    addMoreMenu(workbench, requests);
    addWayBack(workbench, requests);
    presentConsents(workbench, requests);
    // The banners belong to a detail, so this only registers the step that adds them to the one it
    // is given.
    workbench.detailParts.emplace_back([&requests](RecordingDetail& detail) { addBanners(detail, requests); });
}

void openPostSettings(const Workbench& workbench, PostRequests& requests) {
    requests.configurePostSettings();
    workbench.openSettings();
}

} // namespace orvane
