/*
 * Supplies the words, symbols and menu entries for choosing a capture source and a way of
 * transcribing, and registers the recording commands of the main menu. The card and the menu bar
 * share the same builders, so both offer the same choices. A choice of transcription runs as a
 * task that waits for the settings and then shows or withdraws a notice. The commands keep
 * references to the workbench and the flow, which must outlive them.
 */
#include "ui/capture/CaptureMenus.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/Notice.h"
#include "app/capture/CaptureTexts.h"
#include "base/Job.h"
#include "ui/capture/RealtimeLiveTransportView.h"
#include "ui/shell/Workbench.h"

namespace orvane {
namespace {

// The refusal comes first, so a way that cannot be chosen explains why instead of describing
// itself. For transcription after the recording, the text also tells when choosing it would switch
// on the local variant.
std::string_view detailOf(CaptureTranscription way, const CaptureModels& models) {
    if (!models.transcription.allows(way))
        return wordsFor(way).refusal;
    const bool enablesLocalPost =
        way == CaptureTranscription::post && models.settings.providers().saved().initialLocalPost();
    return enablesLocalPost ? "启用本机录后转写，录音结束后手动开始" : wordsFor(way).detail;
}

// Returns a copy of the text, so it stays usable after the settings replace or clear their notice.
// Notices of other kinds count as no failure.
std::optional<std::string> failureOf(const ProviderSettings& providers) {
    const auto& notice = providers.notice();
    return notice && notice->kind == SettingsNotice::Kind::failure ? std::optional(notice->failureText) : std::nullopt;
}

// The settings' footer that a failed choice sets is not in sight in the main window: the window says it where the
// choice was made, and takes back what an earlier choice said once one holds.
Task<> tellWhetherChosen(Future<bool> chosen, std::optional<std::string> earlier, const ProviderSettings& providers,
                         Notice& notice) {
    // The future and the earlier text are parameters by value and so live in the coroutine across
    // this wait. The providers and the notice are references and must outlive it.
    if (co_await chosen) {
        if (earlier)
            notice.withdraw(*earlier);
    } else if (const auto failure = failureOf(providers)) {
        // The failure is read after the wait, so it is the one in force once the choice has
        // failed. If the settings hold no failure text, nothing is shown.
        notice.show(*failure);
    }
}

void choose(CaptureTranscription way, const Workbench& workbench, const CaptureModels& models) {
    const ProviderSettings& providers = models.settings.providers();
    // Must be read before select(), which may replace the settings' notice: the old text is needed
    // to withdraw exactly that message if the choice succeeds.
    auto earlier = failureOf(providers);
    auto chosen = models.transcription.select(way, workbench.settings.localSpeech.preferredLocale());
    // The menu action returns at once, and the outcome is reported later by the task.
    spawnLogged(workbench.context.executor,
                tellWhetherChosen(std::move(chosen), std::move(earlier), providers, workbench.context.notice));
}

} // namespace

const TranscriptionWords& wordsFor(CaptureTranscription way) {
    // Built on the first call and kept until the program ends, so the returned reference and its
    // views stay valid. A new way needs an entry here, or at() throws std::out_of_range.
    static const std::map<CaptureTranscription, TranscriptionWords> words{
        {CaptureTranscription::local,
         {"本机实时转写", "本机实时", "waveform", "离线识别 · 音频不离开本机", "设置未就绪"}},
        {CaptureTranscription::cloud,
         {"云端实时转写", "云端实时", "cloud", "阿里云 · 开始前确认，录音时持续发送音频",
          "需先在设置中配置云端实时转写"}},
        {CaptureTranscription::post,
         {"录后转写", "录后转写", "doc.text", "录音结束后手动转写", "需先在设置中配置录后转写"}},
        {CaptureTranscription::audioOnly, {"仅录音", "仅录音", "waveform.slash", "只保存音频", "设置未就绪"}}};
    return words.at(way);
}

std::string_view symbolOf(CaptureSourceMode mode) {
    // Only pure system audio gets the speaker; a mode that includes both sources shows the
    // microphone.
    return mode == CaptureSourceMode::system ? "speaker.wave.2" : "mic";
}

// The check mark is worked out while the menu is filled, so a menu must be filled again to show a
// later change. The actions hold the flow by reference.
void addSourceChoices(QMenu& menu, CaptureFlow& flow) {
    for (const CaptureSourceMode mode : allCases<CaptureSourceMode>())
        addItem(menu, {.text = sourceLabel(mode),
                       .symbol = symbolOf(mode),
                       .action = [&flow, mode] { flow.setCaptureSourceMode(mode); },
                       .checked = mode == flow.captureSourceMode()});
}

void addTranscriptionChoices(QMenu& menu, const Workbench& workbench, const CaptureModels& models, bool details) {
    // The action copies models but refers to the workbench, as it runs after this function has
    // returned. Ways that are not allowed stay in the menu, disabled, so that their refusal can be
    // read where details are on.
    for (const CaptureTranscription way : allCases<CaptureTranscription>())
        addItem(menu, {.text = wordsFor(way).name,
                       .symbol = wordsFor(way).symbol,
                       .action = [&workbench, models, way] { choose(way, workbench, models); },
                       .enabled = models.transcription.allows(way),
                       .checked = way == models.transcription.current(),
                       .detail = details ? detailOf(way, models) : ""});
}

// Why no recording can start now. The record button's help does not look at the capture itself.
std::string refusalOfStart(const CaptureFlow& flow, const ActivityFacts& facts) {
    return captureActive(facts) ? "录音进行中，完成后可开始新录音" : flow.captureAvailabilityHelp();
}

// Names what the command will do next, so a paused capture offers to continue. Any other status,
// even without a recording, gives the text for pausing.
std::string_view pauseCommandText(const CaptureFlow& flow) {
    return flow.controller().snapshot().status == CaptureStatus::paused ? "继续录音" : "暂停录音";
}

// Each command gets an action, the sources to watch and a condition for being enabled. Texts that
// depend on the state are left empty here and filled in by the observer at the end.
void addCaptureCommands(Workbench& workbench, const CaptureModels& models) {
    CaptureFlow& flow = models.flow;
    CaptureController& controller = flow.controller();
    MenuCommands& commands = workbench.commands;
    const ActivityFacts& facts = workbench.context.activity.facts();
    // One list serves every command and the observer, so they all follow changes in the flow, the
    // activity and the settings.
    const Sources sources{&flow, &workbench.context.activity, &models.settings};
    const Condition canPause = [&flow] { return flow.canPauseCapture(); };

    commands.addSubmenu(
        Command::captureSource, "音源", [&flow](QMenu& menu) { addSourceChoices(menu, flow); }, sources,
        [&facts] { return canChooseCaptureSource(facts); });
    // Closed while the settings are busy, so that a second choice cannot overlap one still being
    // applied, and during a recording.
    commands.addSubmenu(
        Command::captureTranscription, "转写方式",
        [&workbench, models](QMenu& menu) { addTranscriptionChoices(menu, workbench, models, false); }, sources,
        [models, &facts] { return !models.settings.providers().isBusy() && !captureActive(facts); });
    QAction* start = commands.add(
        Command::startCapture, {},
        [&flow, window = workbench.window] {
            // Comes before the start, so that the request for focus is already in place when the
            // recording begins.
            RealtimeLiveTransportView::focusOnceRecording(*window);
            flow.startCapture();
        },
        sources, [&facts] { return canRecord(facts); });
    QAction* pause = commands.add(Command::pauseCapture, {}, [&flow] { flow.toggleCapturePause(); }, sources, canPause);
    // Flips the controller's value rather than reading the action's check mark, so the controller
    // remains the one source of truth.
    QAction* keep = commands.add(
        Command::continueAfterClose, "关闭窗口后继续本场录音",
        [&controller] { controller.setContinuesAfterClose(!controller.continuesAfterClose()); }, sources, canPause);
    keep->setCheckable(true);
    commands.add(
        Command::finishCapture, "完成录音", [&flow] { flow.stopCapture(); }, sources,
        [&flow] { return flow.canStopCapture(); });
    // The actions are captured as pointer copies, because the local variables end with this
    // function. The flow, controller and facts are captured by reference, so each run sees their
    // present state.
    observe(start, sources, [=, &flow, &controller, &facts] {
        // The source label goes into the middle: a label of 麦克风 gives 开始麦克风录音.
        start->setText(UiText(fmt::format("开始{}录音", flow.captureSourceLabel())));
        start->setToolTip(canRecord(facts) ? QString() : plainTip(refusalOfStart(flow, facts)));
        pause->setText(UiText(pauseCommandText(flow)));
        // Qt flips a checkable action by itself when it is triggered; this sets the mark back to
        // what the controller holds.
        keep->setChecked(controller.continuesAfterClose());
    });
}

} // namespace orvane
