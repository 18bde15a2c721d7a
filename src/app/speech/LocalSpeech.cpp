/*
 * Ties the speech models on the device to the rest of the app: it says which are installed, in use
 * or removable, and builds the engines that run them. One `SpeechModels` object is shared by both
 * model controllers and by the engines made here. A change in either controller or in the provider
 * settings leads to publish(), which rewrites the speech facts of the activity and then notifies
 * this object's own observers. Requests to install or remove a model come back the other way
 * through admits(), which weighs the activity facts and the answer of xASRUsage().
 */
#include "app/speech/LocalSpeech.h"

#include "app/Activity.h"
#include "app/post/TranscriptionController.h"
#include "app/providers/ProviderSettingsController.h"
#include "core/live/SystemSpeechLocale.h"
#include "local/speech/LocalEngineSession.h"
#include "local/speech/LocalPostEngine.h"

#include <algorithm>

namespace orvane {

namespace {

// A missing locale becomes the system fallback, but a missing model stays empty, so callers test
// `model` before they dereference it.
LocalPostModel liveChoice(const ProviderFields& fields) {
    return {fields.realtimeLocale.value_or(std::string(SystemSpeechLocale::fallback)), fields.xASRModel};
}

// A model that is still set while another engine is chosen does not count as used.
bool runsLive(const ProviderFields& fields, XASRModel model) {
    return fields.realtimeEngine == RealtimeEngineKind::systemSpeech && fields.xASRModel == model;
}

bool names(const std::optional<LocalPostModel>& choice, XASRModel model) {
    return choice && choice->model == model;
}

SpeechModelsPtr openModels(const AppServices& services) {
    return std::make_shared<SpeechModels>(readSpeechCatalogue(services.speechCatalogue),
                                          services.libraryFolder / "Models",
                                          ModelDownloader(services.network, systemClock()));
}

} // namespace

// Members are initialized in the order of their declaration: `models_` comes first, so both
// controllers can take it, and `context_` comes after them, so their executor is read from the
// parameter.
LocalSpeech::LocalSpeech(const AppContext& context, const ProviderSettingsController& settings,
                         TranscriptionController& transcription)
    : models_(openModels(context.services)),
      xASR(context.executor, models_),
      languages(context.executor, models_),
      context_(context),
      settings_(settings),
      transcription_(transcription) {
    transcription.setLocalModels(*this);
    // Until this line the controller's default admits every request.
    xASR.admission = [this](XASRModel model, bool removing) { return admits(model, removing); };
    for (const Observable* source : std::initializer_list<const Observable*>{&xASR, &languages, &settings.providers()})
        source->onChange(this, [this] { publish(); });
    // The observers above fire only on a change, so the first facts are written here.
    publish();
}

LocalSpeech::~LocalSpeech() {
    // Engines already destroyed are dropped first, so the fault point is reached only if one was
    // still alive at this check.
    std::erase_if(liveEngines_, [](const Future<>& destroyed) { return destroyed.isSettled(); });
    if (!liveEngines_.empty())
        faults().reach(LocalSpeechFault::awaitingLiveEngines);
    // The main executor has been drained, so what remains of them needs nothing from this thread.
    for (const Future<>& destroyed : liveEngines_)
        destroyed.get();
}

RealtimeEnginePtr LocalSpeech::makeLiveEngine(const ProviderFields& fields, const RealtimeOrigin& origin) {
    // Without this the list would grow by one entry for each capture until the program ends.
    std::erase_if(liveEngines_, [](const Future<>& destroyed) { return destroyed.isSettled(); });
    const Future<> destroyed = liveEngines_.emplace_back();
    // The future is resolved after the delete, not before, so the wait in the destructor ends only
    // once the session's own destructor has returned.
    return {new LocalEngineSession(models_, liveChoice(fields), origin), [destroyed](LocalEngineSession* session) {
                delete session;
                destroyed.resolve();
            }};
}

// The first match wins, from work in progress through saved defaults to mere drafts; an empty
// result means that nothing uses the model. Captures at work are skipped until setLiveUse() has
// been called.
std::optional<std::string> LocalSpeech::xASRUsage(XASRModel model) const {
    using enum ProviderPurpose;
    if (transcription_.usesModel(model))
        return "正在录后转写";
    // What runs is what the capture was started with, whatever the settings have become since.
    if (liveUse_ &&
        std::ranges::any_of(liveUse_(), [model](const ProviderFields& fields) { return runsLive(fields, model); }))
        return "正在实时转写";
    const SavedProviders& saved = settings_.providers().saved();
    // Both defaults can name the same model. If it is the saved live model and also the saved or
    // initial local post model, the joint label is given; with only one of them, that one's label.
    const bool live = runsLive(saved[realtime].fields(), model);
    if (names(saved[transcription].fields().localPost, model) || names(saved.initialLocalPost(), model))
        return live ? "实时与录后默认" : "录后默认";
    if (live)
        return "实时默认";
    // A choice not yet saved also counts, so that a model cannot be removed from under an open
    // settings draft.
    if (runsLive(settings_.draft(realtime).fields, model) ||
        names(settings_.draft(transcription).fields.localPost, model))
        return "设置中已选";
    return std::nullopt;
}

// The pack is removed as a whole, so no locale is asked for. The controller's removePack() itself
// looks only for its own running download, so callers ask this first.
bool LocalSpeech::canRemoveLanguagePack() const {
    const ActivityFacts& facts = context_.activity.facts();
    return !transcription_.sourceLocked() && !facts.realtimeLocked && !facts.captureStartPending;
}

Task<bool> LocalSpeech::isReady(LocalPostModel model) {
    xASR.refresh();
    co_return models_->isInstalled(model);
}

std::shared_ptr<LocalPostRecognizing> LocalSpeech::makeEngine(const LocalPostModel& model,
                                                              std::vector<SpeakerTurn> turns) {
    return std::make_shared<LocalPostEngine>(models_, model, std::move(turns));
}

// publish() follows even if the set of installed models is unchanged, because it also reads the
// state of the language pack anew.
void LocalSpeech::refresh(const std::string&) {
    xASR.refresh();
    publish();
}

// A pack that is yet to be installed counts as available here; whether a locale can run now is
// told by systemRecognizerIssue().
bool LocalSpeech::systemRecognizerAvailable() const {
    return std::ranges::any_of(languages.locales(), [this](const std::string& locale) {
        return languages.status(locale) != SystemSpeechModelStatus::unavailable;
    });
}

// Readiness is tested first, so an old download failure does not hide a pack that works.
std::optional<std::string> LocalSpeech::systemRecognizerIssue(const std::string& locale) const {
    if (languages.ready(locale))
        return std::nullopt;
    const auto status = languages.status(locale);
    if (languages.isDownloading(locale) || languages.hasFailed() || status == SystemSpeechModelStatus::downloading)
        return languages.statusLabel(locale);
    if (status == SystemSpeechModelStatus::notInstalled)
        return fmt::format("未安装当前语言的{}模型", systemRecognizerName);
    return fmt::format("{}不支持当前语言或设备", systemRecognizerName);
}

bool LocalSpeech::admits(XASRModel model, bool removing) const {
    const ActivityFacts& facts = context_.activity.facts();
    if (facts.speakerBindingPending)
        return false;
    // An install touches no model that could be in use, so usage matters only for a removal.
    if (!removing)
        return !xASR.installed().contains(model);
    return !xASRUsage(model) && !transcription_.asking() && !facts.captureStartPending;
}

void LocalSpeech::publish() {
    const LocalPostModel live = liveChoice(settings_.providers().saved()[ProviderPurpose::realtime].fields());
    context_.activity.update([&](ActivityFacts& facts) {
        // With no live model chosen this is false, not unknown.
        facts.liveModelInstalled = live.model && xASR.installed().contains(*live.model);
        facts.systemSpeechAvailable = systemRecognizerAvailable();
        facts.systemSpeechAssetsMissing = !languages.ready(live.locale);
        // The saved settings that the facts were read from are those that the settings last published.
        facts.speechFactsGeneration = facts.liveSettingsGeneration;
    });
    // Notified last, so that observers who look at the activity find the new facts.
    notify();
}

} // namespace orvane
