/*
 * Takes one consent from a last check to the final commit. run() makes sure that the consent still
 * holds, picks and prepares the route, opens the job, and then processes chunks for as long as the
 * store reports it as running. Store work goes to the worker, while the listener is called between
 * those waits. startedJobID_ and claimedChunk_ record how far the run has come, and
 * recordFailure() goes by them after a throw.
 */
#include "app/post/PostJobRun.h"

#include "base/Log.h"
#include "core/post/PostTranscriptionError.h"
#include "local/library/LocalLibrary.h"
#include "local/providers/ProviderSettingsStore.h"

namespace orvane {

using PostTranscriptionError::conflict;

// configuration_ is read from the member, as the parameter has been moved from by then. This
// relies on consent_ being declared before it.
PostJobRun::PostJobRun(PostServices& services, PostRecognitionProgress& progress, PostConsent consent,
                       PostChoices choices, Listener listener)
    : services_(services),
      progress_(progress),
      consent_(std::move(consent)),
      choices_(std::move(choices)),
      listener_(std::move(listener)),
      configuration_(consent_.configuration) {}

Task<> PostJobRun::run() {
    co_await requireConsentHolds();
    co_await checkCancelled();
    chooseRoute();
    // Prepared before the job is opened, so that a route that cannot run leaves no job behind and
    // recordFailure() has nothing to record.
    const auto rules = co_await route_->prepare();
    co_await checkCancelled();

    const auto job = co_await openJob();
    listener_.jobOpened(job);
    // A chunk that was given back also reports `running`, so the loop claims again. A job that is
    // opened in another state is not processed.
    for (auto status = job.status; status == PostJobStatus::running;)
        status = co_await processChunk(rules);
}

Task<std::optional<PostJobSnapshot>> PostJobRun::recordFailure(PostJobFailure failure) {
    std::optional<PostJobSnapshot> job;
    if (!startedJobID_)
        co_return job;
    co_await services_.worker.run([&] {
        auto& store = *services_.store;
        // With a chunk in hand the failure goes to that chunk, otherwise to the job as a whole.
        // The snapshot below is a separate attempt, so it is still read when the failure could not
        // be stored.
        bestEffort("post", [&] {
            claimedChunk_ ? store.fail(*claimedChunk_, failure) : store.interrupt(*startedJobID_, failure);
        });
        bestEffort("post", [&] { job = store.snapshot(*startedJobID_); });
    });
    co_return job;
}

Task<std::optional<std::string>> PostJobRun::cleanupNotice() {
    if (!route_)
        co_return std::nullopt;
    co_return co_await route_->cleanupNotice();
}

Task<> PostJobRun::requireConsentHolds() {
    return services_.worker.run([this] {
        const auto source = services_.library->postSourceInfo(consent_.recordingID);
        const auto saved = services_.providers->snapshot().configurations.at(ProviderPurpose::transcription);
        // The user agreed to this audio under these settings, so a change to either since then
        // stops the run before a job exists.
        require(source.fingerprint == consent_.fingerprint && saved.revision() == consent_.currentRevision, conflict);
    });
}

void PostJobRun::chooseRoute() {
    if (choices_.localSelection) {
        // An earlier job's kept text belongs to its own model, so another one can be picked only
        // for a fresh start.
        require(!consent_.earlierJob(), conflict);
        configuration_ = configuration_.selectingPostModel(*choices_.localSelection);
    }
    // Built after the selection above, so that the route gets the model that was picked. The
    // callback may hold `this`, as the route belongs to this object.
    PostRouteSetup setup{services_,
                         consent_,
                         configuration_,
                         choices_.participants,
                         listener_.stageReached,
                         [this] { chunkSent_ = true; }};
    if (configuration_.fields().localPost)
        route_ = makeLocalPostRoute(std::move(setup), progress_);
    else if (configuration_.fields().managedOrigin)
        route_ = makeHostedPostRoute(std::move(setup));
    else
        route_ = makeCloudPostRoute(std::move(setup));
}

Task<PostJobSnapshot> PostJobRun::openJob() {
    return services_.worker.run([this](std::stop_token stop) {
        if (!consent_.retryJob) {
            auto job = route_->start(stop);
            startedJobID_ = job.id;
            return job;
        }
        route_->resume(*consent_.retryJob, stop);
        // Set before the snapshot is read, so that a failure of that read is still recorded with
        // the resumed job.
        startedJobID_ = consent_.retryJob;
        return services_.store->snapshot(*startedJobID_);
    });
}

Task<PostJobStatus> PostJobRun::processChunk(PostRoute::ChunkRules rules) {
    auto& store = *services_.store;
    co_await checkCancelled();
    listener_.stageReached("正在准备音频");
    claimedChunk_ = co_await services_.worker.run([&](std::stop_token stop) {
        return store.prepareAndClaim(*startedJobID_, rules.limit, rules.allowNative, stop);
    });
    // The new chunk has not gone out yet. The callback given to the route sets this again.
    chunkSent_ = false;
    // Stops a chunk that was claimed under another configuration before any of its audio is handed
    // to the route.
    require(claimedChunk_->configuration == configuration_, conflict);
    co_await checkCancelled();

    const auto text = co_await transcribeOrShorten();
    if (!text) {
        // The store has the chunk back, so the claim is dropped, or a later failure would be
        // recorded with a chunk that is no longer held.
        claimedChunk_.reset();
        co_return PostJobStatus::running;
    }
    listener_.stageReached("正在保存转写结果");
    // The claim is kept until the commit has returned, so that a commit that throws is recorded as
    // this chunk's failure.
    const auto job = co_await services_.worker.run([&] { return store.commit(*claimedChunk_, *text); });
    claimedChunk_.reset();
    listener_.chunkCommitted(job);
    co_return job.status;
}

// Nothing when the answer was cut short and the chunk has been given back, to be cut again.
Task<std::optional<PostChunkText>> PostJobRun::transcribeOrShorten() {
    // The error is kept as a value because a coroutine cannot await inside a catch block, and the
    // steps below do.
    auto text = co_await attempt(route_->transcribe(*claimedChunk_));
    // A stop goes before the outcome: text that comes back after it is not committed, and an error
    // is not judged.
    co_await checkCancelled();
    const bool wasCutShort = !text && isError(exceptionOf(text.error()), PostTranscriptionError::truncated);
    if (wasCutShort && route_->shortensChunks() &&
        co_await services_.worker.run([this] { return services_.store->reduceTruncatedGeminiChunk(*claimedChunk_); }))
        co_return std::nullopt;
    // Gives the text, or throws the kept error. That includes an answer cut short where the route
    // does not shorten chunks or the store did not reduce this one.
    co_return unwrap(std::move(text));
}

} // namespace orvane
