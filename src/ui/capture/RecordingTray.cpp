/*
 * Keeps a capture in reach through a tray icon with a menu, and decides what closing the window
 * does. The icon and its menu each observe the same CaptureFlow and update themselves in place.
 * The icon shows only while the controller says that the capture continues after a close, and its
 * refresh() also brings a hidden window back when the capture needs the user. Without a tray, the
 * close handler minimises the window.
 */
#include "ui/capture/RecordingTray.h"

#include "app/capture/CaptureTexts.h"
#include "core/library/TimeFormatting.h"
#include "ui/capture/CaptureMenus.h"
#include "ui/kit/Kit.h"
#include "ui/shell/Workbench.h"

#include <QSystemTrayIcon>

namespace orvane {
namespace {

// The desktop draws the menu and may not say when, so its lines are kept up to date in place.
QMenu* makeRecordingMenu(Workbench& workbench, CaptureFlow& flow) {
    // The window owns the menu, because QSystemTrayIcon does not take ownership of its context
    // menu.
    auto* menu = new QMenu(workbench.window);
    // The first three entries are disabled because they only inform; the observer below writes
    // their texts.
    QAction* status = addItem(*menu, {.enabled = false});
    QAction* transcription = addItem(*menu, {.enabled = false});
    QAction* quiet = addItem(*menu, {.enabled = false});
    QAction* keep =
        addItem(*menu, {.text = "继续录音，重新计时", .action = [&flow] { flow.controller().keepRecording(); }});
    addSection(*menu);
    addItem(*menu, {.text = "显示 Orvane", .action = [&workbench] { workbench.raise(); }});
    QAction* pause = addItem(*menu, {.action = [&flow] { flow.toggleCapturePause(); }});
    QAction* finish = addItem(*menu, {.text = "完成并保存录音", .action = [&flow] { flow.stopCapture(); }});
    observe(menu, {&flow}, [=, &flow] {
        const CaptureSnapshot& snapshot = flow.controller().snapshot();
        const auto countdown = flow.controller().quietNotice();
        status->setText(UiText(
            fmt::format("{} · {}", statusLabel(snapshot.status), TimeFormatting::timestamp(snapshot.duration()))));
        // A caption may contain an ampersand, which a menu would otherwise take as the mark of a
        // shortcut key.
        transcription->setText(withoutMnemonic(flow.liveTranscription().caption));
        quiet->setText(UiText(countdown));
        // The countdown and the entry that restarts it appear and go together.
        quiet->setVisible(countdown.has_value());
        keep->setVisible(countdown.has_value());
        pause->setText(UiText(pauseCommandText(flow)));
        pause->setEnabled(flow.canPauseCapture());
        finish->setEnabled(flow.canStopCapture());
    });
    return menu;
}

class RecordingTray : public QSystemTrayIcon {
public:
    RecordingTray(Workbench& workbench, CaptureFlow& flow)
        : QSystemTrayIcon(workbench.window), workbench_(workbench), flow_(flow) {
        setContextMenu(makeRecordingMenu(workbench, flow));
        connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
            // Only a plain click raises the window. Other reasons are left alone, among them the
            // request for the context menu, which Qt serves itself.
            if (reason == Trigger)
                workbench_.raise();
        });
        observe(this, {&flow}, [this] { refresh(); });
    }

private:
    void refresh() {
        const CaptureController& controller = flow_.controller();
        const CaptureStatus status = controller.snapshot().status;
        const bool recording = status == CaptureStatus::recording;
        // A quiet countdown takes precedence over the recording symbol, since it asks the user to
        // act.
        const std::string_view symbol = controller.quietNotice() ? "moon.zzz"
                                        : recording              ? "record.circle.fill"
                                                                 : "waveform.circle";
        // A panel may be light or dark whatever our scheme is, and these two tones show on both.
        if (std::exchange(symbol_, symbol) != symbol)
            setIcon(symbolIcon(symbol, recording ? tone::recordTint : tone::waveIdle));
        // The flow changes often during a recording, so the tooltip is set only when its text
        // differs.
        if (const UiText title = fmt::format("Orvane · {}", statusLabel(status)); title != toolTip())
            setToolTip(title);
        setVisible(controller.continuesAfterClose());

        // Two cases need the window: a capture that would not go on without it, and one that was
        // interrupted or failed. It is raised only if the controller is busy, nothing is being
        // saved and the window is hidden. Qt counts a minimised window as visible, so that one
        // stays minimised.
        const bool needsUser =
            !controller.continuesAfterClose() || isOneOf(status, CaptureStatus::interrupted, CaptureStatus::error);
        if (controller.isBusy() && !flow_.savingCapture() && needsUser && !workbench_.window->isVisible())
            workbench_.raise();
    }

    Workbench& workbench_;
    CaptureFlow& flow_;
    // Views one of the string literals in refresh(), which last as long as the program. A view of
    // a temporary string would dangle.
    std::string_view symbol_;
};

} // namespace

void installRecordingTray(Workbench& workbench, CaptureFlow& flow) {
    // The window is the parent and deletes the icon, so no pointer is kept.
    new RecordingTray(workbench, flow);
    // Returns true only when it has minimised the window instead. The tray is looked for at each
    // close, not once at the start, because a desktop can gain or lose it meanwhile.
    workbench.interceptClose = [&flow, window = workbench.window] {
        const bool minimises = flow.controller().continuesAfterClose() && !QSystemTrayIcon::isSystemTrayAvailable();
        if (minimises)
            window->showMinimized();
        return minimises;
    };
}

} // namespace orvane
