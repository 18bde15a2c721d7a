#include "app/speakers/SpeakerRequests.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Preferences.h"
#include "app/QuitGate.h"
#include "app/capture/CaptureFlow.h"
#include "app/summary/TitleGenerationController.h"
#include "app/transcript/ProviderSpeakerNamesController.h"
#include "base/Log.h"
#include "platform/settings/UserDefaults.h"

namespace orvane {
namespace {

constexpr std::string_view enhancedChoiceKey = "speaker.nemotron.enabled";
constexpr double shortestAutomaticSeconds = 5.0;
constexpr Duration bindingPoll = std::chrono::milliseconds(200);

// Until a model is installed, the people library still works and analyses say what is missing.
SpeakerModelSet noModels(const std::shared_ptr<LocalLibrary>&) {
    return {.standard = {.digest = std::string(64, '0'), .ready = [] { return false; }}};
}

} // namespace

SpeakerRequests::SpeakerRequests(const AppContext& context, SpeakerController& speaker,
                                 ProviderSpeakerNamesController& names, TitleGenerationController& titles,
                                 CaptureFlow& capture)
    : context_(context), speaker_(speaker), names_(names), titles_(titles), modelSource_(noModels) {
    speaker_.setStateSink([this](const SpeakerController&) { publishFacts(); });
    speaker_.setActionAdmission([this](bool enhanced) {
        const auto admission = speakerAdmissionFor(context_.activity.facts(), enhanced);
        return !admission.modelBusy && !admission.settingsBusy && !names_.sourceLocked();
    });
    context.session.addStep(InstallStep::speakerServices, [this] { return bindSpeakerServices(generation_); });
    context.session.addStep(InstallStep::selectionJobs, [this] {
        startSpeakerSelection();
        return waitForSelectionLoad();
    });
    connect(&context.browser, &LibraryBrowser::selectionChanged, this, &SpeakerRequests::startSpeakerSelection);
    connect(&capture, &CaptureFlow::saved, this, &SpeakerRequests::analyzeSavedCapture);
    connect(&context.quitGate, &QuitGate::mainWindowClosed, this,
            [this] { spawnLogged(context_.executor, closeSpeakerJobs()); });
    context.quitGate.addCloser([this] { return closeSpeakerJobs(); });
}

void SpeakerRequests::publishFacts() {
    context_.activity.update([&](ActivityFacts& facts) {
        facts.speakerReady = speaker_.ready();
        facts.speakerLocked = speaker_.sourceLocked();
        facts.usesEnhancedModel = speaker_.usesEnhancedModel();
        facts.activeEnhanced = speaker_.activeEnhanced();
        const auto& snapshot = speaker_.snapshot();
        facts.analysedRecordingID =
            snapshot ? std::optional(snapshot->token.source.recordingID) : std::optional<Uuid>();
    });
}

// Binding.

Task<> SpeakerRequests::bindSpeakerServices(Uuid token) {
    const auto library = context_.session.library();
    auto models = co_await attempt(worker_.run([source = modelSource_, library] { return source(library); }));
    if (token != generation_)
        co_return;
    if (!models) {
        speaker_.detach();
        set(unavailableMessage_, std::optional<std::string>("本地说话人模块未就绪"));
        logWarning("speakers", "the speaker module is not ready: {}", exceptionOf(models.error()).what());
        co_return;
    }
    set(unavailableMessage_, std::nullopt);
    set(enhancedUnavailableMessage_, models->enhancedUnavailable);
    const auto readiness = co_await worker_.run([standard = models->standard.ready, enhanced = models->enhanced] {
        return std::pair(standard && standard(), enhanced && enhanced->ready && enhanced->ready());
    });
    context_.activity.update([&](ActivityFacts& facts) {
        facts.standardSpeakerModel.ready = readiness.first;
        facts.enhancedSpeakerModel.ready = readiness.second;
    });
    const bool chosen = context_.defaults.boolean(enhancedChoiceKey).value_or(false);
    co_await speaker_.bind({.library = library,
                            .store = std::make_shared<SpeakerStore>(library),
                            .standard = std::move(models->standard),
                            .enhanced = std::move(models->enhanced),
                            .useEnhanced = chosen && readiness.second,
                            .domain = token});
}

Task<> SpeakerRequests::closeSpeakerJobs() {
    titles_.cancel();
    selectionTask_.cancel();
    co_await speaker_.cancel();
    names_.cancel();
    co_await selectionTask_.join();
}

// Selection.

std::optional<Uuid> SpeakerRequests::speakerSelection() const {
    const ActivityFacts& facts = context_.activity.facts();
    return facts.showDeleted ? std::nullopt : context_.browser.selectedID();
}

void SpeakerRequests::startSpeakerSelection() {
    selectionTask_.cancel();
    selectionTask_ = spawnLogged(context_.executor, loadSelection(speakerSelection(), generation_));
}

Task<> SpeakerRequests::loadSelection(std::optional<Uuid> selection, Uuid generation) {
    const auto stop = co_await currentStopToken();
    if (stop.stop_requested() || context_.activity.facts().speakerBindingPending || generation != generation_ ||
        speakerSelection() != selection)
        co_return;
    co_await speaker_.select(selection);
}

Task<> SpeakerRequests::waitForSelectionLoad() {
    const Job<> load = selectionTask_;
    co_await load.join();
}

// Analysis.

bool SpeakerRequests::canAnalyze() const {
    return canAnalyzeSpeakers(context_.activity.facts());
}

void SpeakerRequests::analyzeSelected(std::optional<SpeakerAnalysisToken> replacing) {
    const auto id = context_.browser.selectedID();
    if (!canAnalyze() || !id)
        return;
    context_.activity.setFlag(&ActivityFacts::speakerAskPending, true);
    spawnLogged(context_.executor, request(*id, generation_, std::move(replacing)));
}

Task<> SpeakerRequests::request(Uuid id, Uuid generation, std::optional<SpeakerAnalysisToken> replacing) {
    co_await waitForSelectionLoad();
    const auto& shown = speaker_.snapshot();
    if (generation != generation_ || context_.browser.selectedID() != id) {
    } else if (replacing) {
        if (shown && shown->token == *replacing)
            co_await speaker_.analyze(id);
    } else if (shown) {
        set(replacement_, std::optional(shown->token));
    } else {
        co_await speaker_.analyze(id);
    }
    if (generation == generation_)
        context_.activity.setFlag(&ActivityFacts::speakerAskPending, false);
}

void SpeakerRequests::analyzeSavedCapture(const LocalRecording& recording) {
    if (!context_.preferences.autoSpeakerAnalysis() || !recording.metadata)
        return;
    spawnLogged(context_.executor, analyzeWhenSettled(recording.id, recording.metadata->duration(), generation_));
}

Task<> SpeakerRequests::analyzeWhenSettled(Uuid id, double seconds, Uuid generation) {
    if (seconds < shortestAutomaticSeconds)
        co_return;
    while (context_.activity.facts().speakerBindingPending && generation == generation_)
        co_await sleepFor(bindingPoll);
    co_await waitForSelectionLoad();
    if (generation != generation_ || context_.browser.selectedID() != id || !canAnalyze())
        co_return;
    analyzeSelected();
}

void SpeakerRequests::cancel() {
    if (canCancel())
        spawnLogged(context_.executor, speaker_.cancel());
}

bool SpeakerRequests::selectEnhancedModel(bool enhanced) {
    if (!canSwitchSpeakerModel(context_.activity.facts()) || !speaker_.selectEnhancedModel(enhanced))
        return false;
    context_.defaults.setBoolean(enhancedChoiceKey, enhanced);
    return true;
}

} // namespace orvane
