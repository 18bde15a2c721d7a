#include "ui/capture/CaptureViews.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "ui/capture/CaptureEntryView.h"
#include "ui/capture/CaptureMenus.h"
#include "ui/capture/LiveRecordingDetailView.h"
#include "ui/capture/RealtimeLiveTransportView.h"
#include "ui/capture/RecordingTray.h"
#include "ui/capture/SourcePickerSheet.h"
#include "ui/kit/Kit.h"
#include "ui/library/ActionTile.h"
#include "ui/shell/Workbench.h"

#include <QApplication>

namespace orvane {
namespace {

constexpr int widestTransport = 420;

// Gives the record button. `recordTool` is the toolbar's, which shows while the sidebar is hidden.
QWidget* addEntry(Workbench& workbench, const CaptureModels& models, QWidget* recordTool) {
    const Activity& activity = workbench.context.activity;
    const Condition active = [&activity] { return captureActive(activity.facts()); };
    auto* entry = new CaptureEntryView(workbench, models);
    auto* card =
        new RealtimeLiveTransportView(models.flow, [&state = workbench.state] { return state.sidebarShown(); });
    auto* transport = new RealtimeLiveTransportView(models.flow);
    workbench.sidebarFooter->add(SidebarFooter::captureEntry, entry);
    workbench.sidebarFooter->add(SidebarFooter::captureEntry, card);
    // The record button and the card of the recording take each other's place, and the focus goes from one's main
    // control to the other's, not to whatever stands beside them: Space on 开始录音 goes on at the card's finish
    // control, and Space on 完成录音 comes back to 开始录音. With the sidebar hidden, the card in the bottom bar gives
    // it to the record tool, before the bottom bar goes and whatever the page shows by then.
    observe(entry, {&activity}, [=, &activity] {
        const bool recording = active();
        const bool idle = !recording && !activity.facts().showDeleted;
        if (recording) {
            setShownKeepingFocus(card, true);
            handFocus(entry, card->finishButton());
        } else if (idle) {
            setShownKeepingFocus(entry, true);
            handFocus(card, entry->recordButton());
            handFocus(transport, recordTool);
        }
        setShownKeepingFocus(entry, idle);
        setShownKeepingFocus(card, recording);
    });

    transport->setMaximumWidth(widestTransport);
    workbench.bottomBar->add(
        BottomBar::liveTransport, box(row(0, {stretch, grow(transport, 100), stretch}, padding(10, 4))),
        {&activity, &workbench.state}, [=, &state = workbench.state] { return active() && !state.sidebarShown(); });
    return entry->recordButton();
}

// Gives the buttons.
std::vector<QWidget*> addRecordButtons(Workbench& workbench, const CaptureModels& models) {
    const Activity& activity = workbench.context.activity;
    const Action start = [models] { models.flow.startCapture(); };
    auto* tool = new IconButton("record.circle", "开始录音", start, 32);
    auto* tile = new ActionTile("record.circle", tone::recordTint, "开始新录音", {}, start);
    workbench.collapsedTools->add(CollapsedTool::record, tool->tone(tone::recordTint), {&activity},
                                  [&activity] { return !activity.facts().showDeleted; });
    workbench.welcomeTiles->add(WelcomeTile::record, tile);
    observe(tile, {&models.flow, &models.settings}, [=, &activity] {
        const auto way =
            localRealtimeBlocked(activity.facts()) ? CaptureTranscription::audioOnly : models.transcription.current();
        tile->setSubtitle(fmt::format("{} · {}", models.flow.captureSourceLabel(), wordsFor(way).shortName));
        // A record button that the card handed the focus to while the recording is saved takes it once it can start.
        for (QWidget* button : std::initializer_list<QWidget*>{tool, tile}) {
            setEnabledKeepingFocus(button, canRecord(activity.facts()));
            setTip(button, models.flow.captureAvailabilityHelp());
        }
    });
    return {tool, tile};
}

void addReturnBanner(Workbench& workbench, CaptureFlow& flow) {
    const AppContext& context = workbench.context;
    auto* text = new Label({}, type::banner, tone::secondaryInk);
    auto* back = new Button("返回当前录音", Button::Role::link, [&context] {
        context.browser.select(std::nullopt);
        context.browser.setTab(DetailTab::transcript);
    });
    workbench.banners->add(WindowBanner::returnToCapture, new StatusBanner({grow(text), back->symbol("waveform")}),
                           {&context.activity}, [&activity = context.activity] {
                               return captureActive(activity.facts()) && !showsLiveDetail(activity.facts());
                           });
    observe(text, {&flow}, [text, &flow] { text->setText(flow.liveTranscription().caption); });
}

} // namespace

void installCaptureViews(Workbench& workbench, const CaptureModels& models) {
    QWidget* window = workbench.window;
    CaptureFlow& flow = models.flow;
    const Activity& activity = workbench.context.activity;
    std::vector<QWidget*> recordButtons = addRecordButtons(workbench, models);
    recordButtons.insert(recordButtons.begin(), addEntry(workbench, models, recordButtons.front()));
    // The microphone turns on only when asked: a second click on 完成 lands on the button that takes its place. The
    // transport's buttons refuse the second click on a record button in the same way.
    std::ranges::for_each(recordButtons, refuseClicksMeantForAnother);
    addReturnBanner(workbench, flow);
    addCaptureCommands(workbench, models);
    // Ctrl+N that cannot start a recording says why where the user would have clicked.
    workbench.commands.explainWhileDisabled(Command::startCapture, [recordButtons]() -> QWidget* {
        const auto shown = std::ranges::find_if(recordButtons, &QWidget::isVisible);
        return shown == recordButtons.end() ? nullptr : *shown;
    });
    workbench.pages->add(DetailPage::live, new LiveRecordingDetailView(workbench, flow), {&activity},
                         [&activity] { return showsLiveDetail(activity.facts()); });

    SourcePickerController& picker = flow.sourcePicker();
    presentWhile(
        window, {&picker}, [&picker] { return picker.isPresented(); },
        [window, &picker] { return new SourcePickerSheet(window, picker); });
    installRecordingTray(workbench, flow);
    QObject::connect(&flow.controller(), &CaptureController::quietReminder, window,
                     [window] { QApplication::alert(window); });
}

} // namespace orvane
