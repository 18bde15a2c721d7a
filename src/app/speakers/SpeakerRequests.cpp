/*
 * Keeps speaker work in step with the open library, the selection and the quit. Opening a library
 * runs bindSpeakerServices(), which builds the stores and model controllers and binds speaker_;
 * selection changes then go through startSpeakerSelection() and analyses through request(). These
 * coroutines remember the generation or selection they began under and compare it again after
 * waiting, since either may have changed; a stale one ends without acting. State flows back
 * through publishFacts() into the activity's facts, which the admission checks read.
 */
#include "app/speakers/SpeakerRequests.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Preferences.h"
#include "app/QuitGate.h"
#include "app/capture/CaptureFlow.h"
#include "app/playback/PlaybackController.h"
#include "app/summary/TitleGenerationController.h"
#include "app/transcript/ProviderSpeakerNamesController.h"
#include "base/Log.h"
#include "local/speakers/BundledSpeakerModelTransport.h"
#include "local/speakers/HttpSpeakerModelTransport.h"
#include "local/speakers/NemotronSpeakerAdapter.h"
#include "local/speakers/SpeakerPinnedModels.h"
#include "local/speakers/SpeakerSDKAdapter.h"
#include "platform/files/Places.h"
#include "platform/settings/UserDefaults.h"

namespace orvane {
namespace {

constexpr std::string_view enhancedChoiceKey = "speaker.nemotron.enabled";
// The limit itself passes: 4.9 seconds are skipped, 5.0 are analysed.
constexpr double shortestAutomaticSeconds = 5.0;
constexpr Duration bindingPoll = std::chrono::milliseconds(200);

SpeakerService::Backend standardBackend(const std::shared_ptr<SpeakerModelStore>& store, const SpeakerBundle& bundle,
                                        bool enhanced) {
    // value() throws without a runtime; bindEnhancedModel() offers an enhanced use only after it
    // found one.
    if (enhanced)
        return std::make_unique<NemotronSpeakerAdapter>(store, bundle.enhancedRuntime.value());
    return std::make_unique<RecordingSpeakerSDKAdapter>(store, bundle.threshold);
}

bool isReady(const std::optional<SpeakerModelSnapshot>& snapshot) {
    return snapshot && snapshot->state == SpeakerModelState::ready;
}

} // namespace

SpeakerBundle SpeakerBundle::installed() {
    const Path program = places::bundle();
    return {.manifest = SpeakerPinnedModels::load(program),
            .files = SpeakerPinnedModels::bundledDirectory(program),
            .threshold = speakerClusteringThreshold(SpeakerPinnedModels::clusteringPath(program)),
            .enhancedRuntime = NemotronSpeakerAdapter::runtimeIn(program)};
}

SpeakerRequests::SpeakerRequests(const AppContext& context, SpeakerController& speaker,
                                 ProviderSpeakerNamesController& names, TitleGenerationController& titles,
                                 CaptureFlow& capture, PlaybackController& playback)
    : context_(context),
      speaker_(speaker),
      names_(names),
      titles_(titles),
      playback_(playback),
      bundle_(SpeakerBundle::installed),
      backendFactory_(standardBackend) {
    speaker_.setStateSink([this](const SpeakerController&) {
        publishFacts();
        refreshPeopleOfTheList();
    });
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
    // A closed window only starts the stop; a quit is handed the task itself and so can wait for
    // it.
    connect(&context.quitGate, &QuitGate::mainWindowClosed, this,
            [this] { spawnLogged(context_.executor, closeSpeakerJobs()); });
    context.quitGate.addCloser([this] { return closeSpeakerJobs(); });
}

// The names of the transcripts' speaker labels come with the list's items, and with them the people they may be
// linked to.
void SpeakerRequests::refreshPeopleOfTheList() {
    const auto& catalog = speaker_.catalog();
    const auto revision = catalog ? std::optional(catalog->revision) : std::nullopt;
    if (!revision || revision == peopleRevision_)
        return;
    // The first revision seen is only remembered: going from nothing to 7 asks for no refresh,
    // from 7 to 8 does, and a second 8 has returned above. A revision of 0 also counts as seen,
    // since the test is whether the optional holds a value.
    if (std::exchange(peopleRevision_, revision))
        context_.browser.requestRefresh();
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
        const auto model = [](const SpeakerModelController* controller) {
            return controller ? ActivityFacts::SpeakerModel{isReady(controller->snapshot()), controller->busy()}
                              : ActivityFacts::SpeakerModel{};
        };
        facts.standardSpeakerModel = model(speakerModels_.get());
        facts.enhancedSpeakerModel = model(enhancedSpeakerModels_.get());
    });
}

// Binding.

Task<> SpeakerRequests::bindSpeakerServices(Uuid token) {
    const auto root = context_.services.libraryFolder;
    auto opened = co_await attempt(worker_.run([source = bundle_, root] {
        auto bundle = source();
        auto store = std::make_shared<SpeakerModelStore>(root / "SpeakerModels", bundle.manifest);
        return std::pair(std::move(bundle), std::move(store));
    }));
    if (token != generation_)
        co_return;
    if (!opened) {
        // Everything of an earlier binding goes before the facts are published, so they don't
        // report its models as ready. The step itself ends normally: the failure shows in the
        // message and the log.
        speaker_.detach();
        speakerModels_.reset();
        enhancedSpeakerModels_.reset();
        set(unavailableMessage_, std::optional<std::string>("本地说话人模块未就绪"));
        publishFacts();
        logWarning("speakers", "the speaker module is not ready: {}", exceptionOf(opened.error()).what());
        co_return;
    }
    set(unavailableMessage_, std::nullopt);
    co_await bindModels(token, std::move(opened->first), std::move(opened->second));
}

Task<> SpeakerRequests::bindModels(Uuid token, SpeakerBundle bundle, std::shared_ptr<SpeakerModelStore> standard) {
    speakerModels_ = makeModelController(
        standard,
        [files = bundle.files, manifest = bundle.manifest] {
            return std::make_unique<BundledSpeakerModelTransport>(files, manifest);
        },
        false);
    // The reload gives the controller its first snapshot. perform() then installs from the
    // program's own files, past the admission. A failed install is kept there as a message and not
    // thrown, so binding goes on, and the use's ready() tells later whether the model is there.
    co_await speakerModels_->reload();
    if (token == generation_)
        co_await speakerModels_->perform(false, true);
    if (token != generation_)
        co_return;

    set(enhancedUnavailableMessage_, std::nullopt);
    auto enhanced = co_await bindEnhancedModel(token, bundle);
    if (token != generation_)
        co_return;
    const auto library = context_.session.library();
    // Comes last: storedChoiceIsEnhanced() needs the snapshot that bindEnhancedModel() had the
    // enhanced controller read, and without it would pick the standard model.
    co_await speaker_.bind({.library = library,
                            .store = std::make_shared<SpeakerStore>(library),
                            .standard = modelUse(standard, bundle, false),
                            .enhanced = std::move(enhanced),
                            .useEnhanced = storedChoiceIsEnhanced(),
                            .domain = token});
}

Task<std::optional<SpeakerModelUse>> SpeakerRequests::bindEnhancedModel(Uuid token, const SpeakerBundle& bundle) {
    // No runtime means no enhanced model and no message, while a store that can't be made leaves a
    // message. In both cases the empty result lets the standard model be bound alone.
    if (!bundle.enhancedRuntime)
        co_return std::nullopt;
    const auto root = context_.services.libraryFolder;
    auto store = co_await attempt(worker_.run([root] {
        return std::make_shared<SpeakerModelStore>(root / "NemotronModels", SpeakerModelManifest::nemotron());
    }));
    if (token != generation_)
        co_return std::nullopt;
    if (!store) {
        enhancedSpeakerModels_.reset();
        set(enhancedUnavailableMessage_,
            std::optional(withLibraryCause("增强模型存储未就绪", exceptionOf(store.error())) + "，内置标准模型仍可用"));
        co_return std::nullopt;
    }
    enhancedSpeakerModels_ = makeModelController(
        *store,
        [network = context_.services.network] {
            return std::make_unique<HttpSpeakerModelTransport>(ModelDownloader(network, systemClock()));
        },
        true);
    // Only reads the state. Unlike the standard model, this one comes over the network, and
    // nothing is fetched until perform() is called for it.
    co_await enhancedSpeakerModels_->reload();
    if (token != generation_)
        co_return std::nullopt;
    co_return modelUse(*store, bundle, true);
}

std::unique_ptr<SpeakerModelController>
SpeakerRequests::makeModelController(std::shared_ptr<SpeakerModelStore> store,
                                     SpeakerModelController::TransportFactory factory, bool enhanced) {
    auto controller = std::make_unique<SpeakerModelController>(context_.executor, std::move(store), std::move(factory));
    // The member is read when an action asks, not now: a controller that a later binding replaced
    // no longer matches `owned` and is refused. The raw pointer is the controller's own address
    // and serves just for the comparison.
    controller->setActionAdmission([this, enhanced, owned = controller.get()] {
        const auto& published = enhanced ? enhancedSpeakerModels_ : speakerModels_;
        return published.get() == owned && canManageSpeakerModel(context_.activity.facts(), enhanced);
    });
    controller->onChange(this, [this] {
        publishFacts();
        notify();
    });
    return controller;
}

SpeakerModelUse SpeakerRequests::modelUse(const std::shared_ptr<SpeakerModelStore>& store, const SpeakerBundle& bundle,
                                          bool enhanced) const {
    // The closures share ownership of the store and hold copies of the bundle and factory, so they
    // work without the model controller, and a later setBackendFactory() doesn't reach them.
    // ready() reads the store afresh at each call, and a ready state under a digest other than the
    // store's own doesn't count.
    return {.digest = store->digest(),
            .ready =
                [store] {
                    const auto snapshot = store->snapshot();
                    return snapshot.state == SpeakerModelState::ready && snapshot.digest == store->digest();
                },
            .makeBackend = [factory = backendFactory_, store, bundle,
                            enhanced] { return factory(store, bundle, enhanced); },
            .enhancedKind = store->manifest().kind() == SpeakerModelKind::nemotron};
}

Task<> SpeakerRequests::closeSpeakerJobs() {
    // The selection load is cancelled early, so that one not yet begun selects nothing, and joined
    // last. The speaker's own work is awaited before the model controllers, which are null until a
    // library is bound.
    titles_.cancel();
    selectionTask_.cancel();
    co_await speaker_.cancel();
    if (speakerModels_)
        co_await speakerModels_->cancel();
    if (enhancedSpeakerModels_)
        co_await enhancedSpeakerModels_->cancel();
    names_.cancel();
    co_await selectionTask_.join();
}

// Selection.

std::optional<Uuid> SpeakerRequests::speakerSelection() const {
    const ActivityFacts& facts = context_.activity.facts();
    // While deleted recordings are shown, the speaker side has no selection, even if the browser
    // has one.
    return facts.showDeleted ? std::nullopt : context_.browser.selectedID();
}

void SpeakerRequests::startSpeakerSelection() {
    // The old load is cancelled but not awaited. With A and then B selected quickly, a load of A
    // that hasn't begun finds its stop or the changed selection and returns, and B's takes its
    // place.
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
    // A copy, because a new selection replaces selectionTask_ during the wait. The newer load may
    // still be running afterwards, so callers compare the selection again.
    const Job<> load = selectionTask_;
    co_await load.join();
}

// Analysis.

bool SpeakerRequests::canAnalyze() const {
    return canAnalyzeSpeakers(context_.activity.facts());
}

std::string SpeakerRequests::analysisRefusal() const {
    const ActivityFacts& facts = context_.activity.facts();
    // The first reason that applies wins, so the order matters: an unready module hides an unready
    // model, which hides anything about the recording. The last sentence covers whatever is left.
    if (!facts.speakerReady)
        return unavailableMessage_.value_or("本地说话人模块未就绪");
    if (!selectedSpeakerModelReady(facts)) {
        if (!facts.usesEnhancedModel && speakerModels_ && speakerModels_->missingFilesFolder())
            return "说话人模型文件缺失，请在设置的本机模型中查看";
        return "请先在设置的本机模型中准备说话人模型";
    }
    if (needsLongSpeakerModel(facts))
        return "录音超过 60 分钟，需使用 NVIDIA 增强模型";
    if (captureActive(facts))
        return "录音进行中，完成后可分析说话人";
    if (!context_.browser.selectedID() || facts.showDeleted || !facts.selectedAudioUsable)
        return "请先选择一条音频可用的录音";
    return "说话人处理进行中，请稍后再试";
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
    // An ask whose recording is no longer selected does nothing here, but still goes on to the
    // flag below.
    if (generation != generation_ || context_.browser.selectedID() != id) {
    } else if (replacing) {
        // A confirmation counts for the analysis it was asked about: after T was offered, a repeat
        // with T analyses only while T is still shown. If another token or none is shown, nothing
        // is replaced.
        if (shown && shown->token == *replacing)
            co_await speaker_.analyze(id);
    } else if (shown) {
        set(replacement_, std::optional(shown->token));
    } else {
        co_await speaker_.analyze(id);
    }
    // A request from an earlier library leaves the flag alone, since a later one may have set it.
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
    // Called without a token, so a recording that already has an analysis is only offered for
    // replacement.
    analyzeSelected();
}

void SpeakerRequests::seekSpeaker(const SpeakerTurn& turn, const SpeakerAnalysisToken& token) {
    if (context_.browser.selectedID() != token.source.recordingID || !playback_.available())
        return;
    spawnLogged(context_.executor, seekWhenVerified(turn, token, playback_.generation()));
}

Task<> SpeakerRequests::seekWhenVerified(SpeakerTurn turn, SpeakerAnalysisToken token, Uuid playerGeneration) {
    const auto library = speaker_.library();
    if (!library)
        co_return;
    const Uuid generation = generation_;
    // The recording's audio is opened on another thread to compare its source with the analysed
    // one. A failure to open it counts as a mismatch, and no seek follows.
    const auto same = co_await attempt(runOnOwnThread([library, source = token.source](const std::stop_token& stop) {
        const auto audio = library->speakerAudio(source.recordingID, stop);
        const bool matches = audio->source() == source;
        audio->close();
        return matches;
    }));
    const auto& shown = speaker_.snapshot();
    if (!same || !*same || generation != generation_ || playback_.generation() != playerGeneration ||
        context_.browser.selectedID() != token.source.recordingID || !shown || shown->token != token)
        co_return;
    // The cast keeps fractions: a turn that starts at half of sampleRate seeks to 0.5, one at
    // three times sampleRate to 3.0.
    const double seconds = static_cast<double>(turn.startFrame) / SpeakerLimits::sampleRate;
    if (playback_.available() && std::isfinite(seconds))
        playback_.seek(seconds, false);
}

void SpeakerRequests::cancel() {
    if (canCancel())
        spawnLogged(context_.executor, speaker_.cancel());
}

bool SpeakerRequests::selectEnhancedModel(bool enhanced) {
    if (!switchModel(enhanced))
        return false;
    spawnLogged(context_.executor, keepModelChoice(enhanced));
    return true;
}

bool SpeakerRequests::switchModel(bool enhanced) {
    return canSwitchSpeakerModel(context_.activity.facts()) && speaker_.selectEnhancedModel(enhanced);
}

bool SpeakerRequests::storedChoiceIsEnhanced() const {
    // A stored choice of the enhanced model counts only while that model is ready; with its files
    // gone, a start takes the standard one whatever the key says.
    return enhancedSpeakerModels_ && isReady(enhancedSpeakerModels_->snapshot()) &&
           context_.defaults.boolean(enhancedChoiceKey).value_or(false);
}

Task<> SpeakerRequests::keepModelChoice(bool enhanced) {
    // If a switch to the enhanced model isn't saved and that model is still in use, the stored
    // choice gives false and switchModel(false) undoes the switch. switchModel() stores nothing,
    // so undoing starts no second save.
    const auto saved = co_await context_.defaults.saveBoolean(enhancedChoiceKey, enhanced);
    // Unless the user has chosen again, the model is again the one that the next start will take.
    if (!saved && speaker_.usesEnhancedModel() == enhanced && storedChoiceIsEnhanced() != enhanced)
        switchModel(!enhanced);
    context_.preferences.reportSaved(saved);
}

} // namespace orvane
