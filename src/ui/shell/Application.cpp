/*
 * Fills the main window with the views of the features and decides when the program may end. The
 * constructor installs the views and connects the events after which no window may be left, and
 * activate() then shows the window for each launch. Until the first activation the check for an
 * end does nothing. After it, a missing window leads to a request to QuitGate, to the window's
 * return with a reason, or to waiting for work that goes on without one.
 */
#include "ui/shell/Application.h"

#include "app/AppState.h"
#include "app/Notice.h"
#include "app/updates/DirectUpdater.h"
#include "ui/capture/CaptureViews.h"
#include "ui/export/ExportViews.h"
#include "ui/hosted/ManagedAccountSection.h"
#include "ui/kit/Sheet.h"
#include "ui/library/LibraryViews.h"
#include "ui/live/LiveViews.h"
#include "ui/playback/AudioTransportView.h"
#include "ui/post/PostViews.h"
#include "ui/settings/SettingsSections.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/sharing/SharingViews.h"
#include "ui/shell/QuitQuestionInput.h"
#include "ui/shell/StandardCommands.h"
#include "ui/speakers/SpeakerViews.h"
#include "ui/speakers/SpeakerWorkCommands.h"
#include "ui/speech/SpeechViews.h"
#include "ui/summary/AskTranscriptButton.h"
#include "ui/summary/SummaryCommands.h"
#include "ui/summary/SummaryPaneView.h"
#include "ui/transcript/TranscriptTab.h"
#include "ui/updates/DirectUpdateSettings.h"

#include <QApplication>

namespace orvane {
namespace {

// One line for each feature.
void installViews(Workbench& workbench, AppState& state, DirectUpdater& updater) {
    installStandardCommands(workbench);
    installUpdateViews(workbench, updater);
    installSettingsWindow(workbench, {state.settings, state.modelList, state.connectionTests, state.activity});
    installGeneralSettings(workbench, state.capture);
    installRecordingSettings(workbench, state.settings, state.captureTranscription, state.capture);
    installPrivacySettings(workbench, state.settings, state.keyLocator, state.microphoneAccess, state.captureRemnants,
                           state.unresolvedImports);
    installHostedSettings(workbench, state.hostedAccount);
    installSpeechViews(workbench, {state.speech, state.settings, state.activity});
    installSharingViews(workbench, state.agentShare, state.liveSharing, state.agentLinks, state.realtime);
    installLibraryViews(workbench, state.recordingActions);
    installImportViews(workbench, state.audioImport);
    installPlaybackViews(workbench, state.selectionAudio, state.playback);
    installExportViews(workbench, state.exports, state.speaker);
    installEditorViews(workbench, state.audioEditing, state.selectionAudio, state.playback);
    installSummaryPane(workbench, {state.summaryRequests, state.storedSummaries, state.playback, state.speaker});
    installPostViews(workbench, state.postRequests);
    installSummaryCommands(workbench, state.summaryRequests, state.titleGenerator);
    installTranscriptQuestions(workbench, state.questions, state.providers, state.realtime);
    installTranscriptViews(workbench, {state.seeks, state.providerSpeakerNames, state.postRequests, state.speaker});
    installCaptureViews(workbench, {state.capture, state.captureTranscription, state.settings});
    installLiveViews(workbench, state.realtime, state.capture);
    installSpeakerWorkCommands(workbench, state.speakerRequests, state.exports);
    installSpeakerViews(workbench, state.speakerRequests, state.playback, state.settings, state.peopleRefresh);
}

} // namespace

Application::Application(AppState& state, DirectUpdater& updater)
    : state_(state), updater_(updater), window_(state.context, state.recordingActions, [&](Workbench& workbench) {
          // The workbench comes as a parameter because window_ may still be under construction
          // when this runs.
          installViews(workbench, state, updater);
      }) {
    updater.reportSavesTo(state.preferences);
    presentQuitPrompt();
    // Work can end after the last window has closed, so each change of activity repeats the check.
    // It returns early while a window is open.
    state.activity.onChange(this, [this] { quitIfNothingIsLeft(); });
    // Queued, so that the check runs from the event loop once the close has been dealt with.
    // Called directly, it could still find the closing window visible.
    connect(&state.quitGate, &QuitGate::mainWindowClosed, this, &Application::quitIfNothingIsLeft,
            Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &Application::quitIfNothingIsLeft, Qt::QueuedConnection);
}

void Application::activate(const std::string& link) {
    // Set before anything else, since the check for an end ignores every event until then.
    // Otherwise a change of activity during the start, with no window shown yet, could ask the
    // program to quit.
    activated_ = true;
    window_.workbench().raise();
    // Comes after the raise, so that the updater has to wait for the window to be shown.
    installIdlePredicate(updater_, state_);
    if (!link.empty())
        window_.workbench().openLink(link);
}

void Application::presentQuitPrompt() {
    QuitGate& gate = state_.quitGate;
    auto* input = new QuitQuestionInput(window_, gate);
    // Empty while the gate has nothing to ask, otherwise the message of its prompt.
    const auto question = [&gate] {
        return gate.prompt().transform([](const auto& prompt) { return prompt.message; });
    };
    presentFor(&window_, {&gate}, question, [this, &gate, input] {
        // The prompt can come while the main window is closed, and the alert is a child of that
        // window, so the window is brought up first.
        window_.workbench().raise();
        // Taken without a check: this relies on being called only while the question above has a
        // value.
        const QuitPrompt& prompt = *gate.prompt();
        auto* alert = new Alert(&window_, prompt.message, prompt.detail,
                                {{prompt.stayLabel, AlertButton::Role::cancel, [&gate] { gate.answerPrompt(false); }},
                                 {prompt.quitLabel, AlertButton::Role::guarded, [&gate] { gate.answerPrompt(true); }}});
        input->questionMade(alert);
        return alert;
    });
}

// The order of the tests matters. An open window ends the matter, then a stranded reason brings
// the window back, and only then may the program ask to quit. If the gate outlives its windows,
// nothing happens now, and the next change of activity comes back here.
void Application::quitIfNothingIsLeft() {
    // A window with a parent does not count, as it belongs to another one. A minimised window does
    // count, since Qt still calls it visible.
    const auto isOpen = [](const QWidget* window) { return window->isVisible() && !window->parentWidget(); };
    if (!activated_ || std::ranges::any_of(QApplication::topLevelWidgets(), isOpen))
        return;
    if (auto reason = state_.quitGate.strandedReason())
        return bringWindowBack(*std::move(reason));
    if (!state_.quitGate.outlivesWindows())
        state_.quitGate.requestQuit();
}

// Nothing else would show it again, and the program would stay without a window.
void Application::bringWindowBack(std::string reason) {
    Notice& notice = state_.notice;
    // Another notice already on show keeps its place above the reason, so that it is not lost: "A"
    // shown and "B" given become "A" and "B" on two lines.
    if (const auto& shown = notice.text(); shown && !shown->ends_with(reason))
        reason = *shown + "\n" + reason;
    notice.show(std::move(reason));
    window_.workbench().raise();
}

// Runs an event loop of its own and returns when the notice is finished, so it needs a
// QApplication whose loop is not yet running.
void showLaunchNotice(const UiText& title, const UiText& message) {
    auto* notice = new Alert(nullptr, title, message, {{"好"}});
    notice->setWindowTitle("Orvane");
    // Queued, because a quit has no effect before exec() has started. The call waits in the event
    // queue and so reaches the running loop, even if the notice were finished earlier.
    QObject::connect(notice, &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    notice->present();
    QApplication::exec();
}

} // namespace orvane
