/*
 * Turns a request into a consent, a refusal with a notice, or an empty answer. draftConsent()
 * collects the facts of the recording, the saved settings and the earlier job in one worker run.
 * The draft then passes one of three checks: on-device if it has a local model, else hosted if it
 * has a managed origin, else cloud. Exceptions from any of these steps become a notice in
 * preparePostConsent().
 */
#include "app/post/PostConsentRequest.h"

#include "app/FailureCause.h"
#include "app/post/LocalPostModels.h"
#include "app/post/PostFailure.h"
#include "app/post/PostServices.h"
#include "base/Log.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/hosted/ManagedClient.h"
#include "local/library/LocalLibrary.h"
#include "local/providers/ProviderJobPins.h"
#include "local/speakers/SpeakerStore.h"

namespace orvane {
namespace {

PostConsentAnswer refusal(std::string_view notice, std::optional<ManagedFailure> failure = {}) {
    return {.notice = std::string(notice), .managedFailure = failure};
}

// An empty answer means that there is nothing to do, and shows no notice. Where the output limit
// is used up, a cancelled job only needs another model, while any other is first to be cancelled,
// as outputLimitNotice says.
PostConsentAnswer refusedRetry(const PostJobSnapshot& job) {
    if (!job.geminiRetryExhausted())
        return {};
    return refusal(job.status == PostJobStatus::cancelled ? "已达到模型输出上限，请更换模型后继续转写。"
                                                          : outputLimitNotice);
}

ProviderConfiguration configurationFor(const ProviderConfiguration& saved, const std::optional<PostJobSnapshot>& job,
                                       const std::optional<LocalPostModel>& initialLocal) {
    // A job that runs again keeps the configuration that it began with. A cancelled one is
    // continued by a new job, which takes the saved settings.
    if (job && job->status != PostJobStatus::cancelled)
        return job->configuration;
    if (!initialLocal)
        return saved.postJobConfiguration();
    // The model of the cancelled job goes before the requested one. If that job had no on-device
    // model, value_or() falls back to `initialLocal`.
    return saved.startingInitialLocalPost(job ? job->configuration.fields().localPost.value_or(*initialLocal)
                                              : *initialLocal);
}

// Blocks.
std::vector<std::string> knownPeople(const PostServices& services) {
    std::vector<std::string> names;
    for (const SpeakerPerson& person : SpeakerStore(services.library).catalog().people)
        if (!person.deleted)
            names.push_back(person.name);
    return names;
}

// Blocks.
PostConsentAnswer draftConsent(const PostServices& services, const PostConsentRequest& request) {
    const auto source = services.library->postSourceInfo(request.recordingID);
    const auto saved = services.providers->snapshot().configurations.at(ProviderPurpose::transcription);
    const auto job = request.retryJob.transform([&](Uuid id) { return services.store->snapshot(id); });
    // A job of another recording gives the empty answer, without a notice.
    if (job && job->recordingID != request.recordingID)
        return {};
    if (job && !job->canRetry(saved))
        return refusedRetry(*job);

    // PostJobRun compares the fingerprint and the saved revision again before it starts, so a
    // change made while the sheet is open ends in a conflict.
    PostConsent consent{.recordingID = request.recordingID,
                        .fingerprint = source.fingerprint,
                        .configuration = configurationFor(saved, job, request.initialLocal),
                        .currentRevision = saved.revision(),
                        .duration = source.metadata.duration()};
    // Sets one of the two ids, never both. With 480000 completed frames, a cancelled job gives
    // continuingJob, any other gives retryJob, and confirmedStart is 480000 either way.
    if (job) {
        (job->status == PostJobStatus::cancelled ? consent.continuingJob : consent.retryJob) = job->id;
        consent.confirmedStart = job->completedFrames;
    }
    // Only a job that runs again can hold a key other than the saved one, since a continuing job
    // takes its configuration from the saved settings.
    if (consent.retryJob && consent.configuration.credential())
        consent.replacedKey = replacedKey(consent.configuration, saved, *services.providers,
                                          [&] { return ProviderJobPins(*services.providers).pinnedPostLease(job->id); },
                                          endpoints::transcription(consent.configuration.fields()), {});
    // Names are only an offer, so a catalogue that cannot be read leaves them empty and the
    // consent still stands.
    if (consent.configuration.fields().usesGeminiChunks())
        bestEffort("post", [&] { consent.knownPeople = knownPeople(services); });
    return {.consent = std::move(consent)};
}

Task<PostConsentAnswer> checkOnDevice(LocalPostModels* models, PostConsent consent, bool chooseModel) {
    if (!models)
        co_return refusal("本机转写不可用");
    // With `chooseModel` the sheet is wanted anyway, and the model is not looked up. Otherwise a
    // model that is ready starts without the sheet, and one that is not ready brings it up.
    const bool startsAtOnce = !chooseModel && co_await models->isReady(*consent.localModel());
    co_return {.consent = std::move(consent), .needsConfirmation = !startsAtOnce};
}

// Holds the client by value, so that it lives through the wait for the identity.
Task<PostConsentAnswer> checkHosted(std::shared_ptr<ManagedClient> client, PostConsent consent) {
    // The client has to speak to the origin in the consent, or the account would be looked up at
    // another service than the one that gets the audio.
    if (!client || client->endpoint().origin() != consent.configuration.fields().managedOrigin)
        co_return refusal("托管服务地址与当前设置不符，请检查录后转写设置");
    consent.managedIdentity = co_await runOnOwnThread([&](std::stop_token stop) { return client->identity(stop); });
    if (!consent.managedIdentity)
        co_return refusal("请先在录后转写设置中登录 Orvane 账号", ManagedFailure::loginRequired);
    co_return {.consent = std::move(consent)};
}

PostConsentAnswer checkCloud(PostConsent consent) {
    if (!consent.configuration.credential())
        return refusal("请先保存转写凭据");
    // Unlike a missing key, a missing address is thrown, and reaches the user as the general
    // notice of preparePostConsent().
    require(consent.destination().has_value(), PostTranscriptionError::invalidDestination);
    return {.consent = std::move(consent)};
}

} // namespace

// The request is taken by value, because the worker reads it by reference while this coroutine
// waits.
Task<PostConsentAnswer> preparePostConsent(PostServices& services, PostConsentRequest request) {
    try {
        auto draft = co_await services.worker.run([&] { return draftConsent(services, request); });
        if (!draft.consent)
            co_return draft;
        if (draft.consent->localModel())
            co_return co_await checkOnDevice(services.localModels, *draft.consent, request.chooseModel);
        if (draft.consent->configuration.fields().managedOrigin)
            co_return co_await checkHosted(services.managedClient, *draft.consent);
        co_return checkCloud(*draft.consent);
    } catch (const std::exception& error) {
        co_return refusal(errorCode<ManagedFailure>(error)
                              ? hostedFailureText(error, false)
                              : withLibraryCause("音频或转写配置不可用，本地文件未修改", error));
    }
}

} // namespace orvane
