/*
 * Runs a transcription job on an on-device engine. prepare() builds the engine that transcribe()
 * uses, so it has to come first, and start() or resume() opens the job in the store in between.
 * Both of these call the store directly and take a stop token, so the caller has to put them on a
 * worker.
 */
#include "app/post/LocalPostModels.h"
#include "app/post/PostRecognitionProgress.h"
#include "app/post/PostRoute.h"
#include "base/Log.h"
#include "core/post/PostTranscriptionError.h"
#include "local/speakers/SpeakerStore.h"

namespace orvane {
namespace {

// An engine on this computer.
class LocalPostRoute final : public PostRoute {
public:
    LocalPostRoute(PostRouteSetup setup, PostRecognitionProgress& progress)
        : setup_(std::move(setup)), services_(setup_.services), progress_(progress) {}

    Task<ChunkRules> prepare() override {
        // Needs a configuration with an on-device model, the only kind for which PostJobRun picks
        // this route.
        const LocalPostModel& model = *setup_.configuration.fields().localPost;
        std::vector<SpeakerTurn> turns;
        // The system's recognizer has no use for them, and the others do without.
        if (model.model)
            co_await services_.worker.run(
                [&](std::stop_token stop) { bestEffort("post", [&] { turns = speakerTurns(stop); }); });
        // Asked here because the turns are only a best effort, and a stop during their read need
        // not have come through as an error.
        co_await checkCancelled();
        require(services_.localModels != nullptr, PostTranscriptionError::unavailable);
        engine_ = services_.localModels->makeEngine(model, std::move(turns));
        // Leaves the chunk limit and the use of native audio at their defaults.
        co_return {};
    }

    PostJobSnapshot start(const std::stop_token& stop) override {
        return services_.store->startLocal(setup_.consent.recordingID, setup_.configuration, setup_.continuation(),
                                           stop);
    }

    void resume(const Uuid& jobID, const std::stop_token& stop) override {
        // The store is also given the kept frames that the consent was made out for.
        services_.store->resumeLocal(jobID, setup_.configuration, setup_.consent.confirmedStart, stop);
    }

    Task<PostChunkText> transcribe(PostSendingChunk chunk) override {
        auto wav =
            co_await services_.worker.run([&](std::stop_token stop) { return services_.store->audio(chunk, stop); });
        co_await checkCancelled();
        setup_.showStage("正在本机转写");
        auto text = co_await engine_->transcribe(std::move(wav), chunk, progress_.begin(chunk));
        progress_.finish();
        co_return text;
    }

private:
    // Blocks. Empty unless this very audio has a finished analysis.
    std::vector<SpeakerTurn> speakerTurns(const std::stop_token& stop) const {
        auto analysis = SpeakerStore(services_.library).published(setup_.consent.recordingID, stop);
        // Turns found in other audio would steer the cuts to the wrong places, so the fingerprint
        // has to be the one in the consent.
        if (!analysis || analysis->state != SpeakerRunState::complete ||
            analysis->token.source.fingerprint != setup_.consent.fingerprint)
            return {};
        return std::move(analysis->turns);
    }

    // Declared before services_, which is initialised from it once the constructor's parameter has
    // been moved away.
    const PostRouteSetup setup_;
    PostServices& services_;
    PostRecognitionProgress& progress_;
    std::shared_ptr<LocalPostRecognizing> engine_;
};

} // namespace

std::unique_ptr<PostRoute> makeLocalPostRoute(PostRouteSetup setup, PostRecognitionProgress& progress) {
    return std::make_unique<LocalPostRoute>(std::move(setup), progress);
}

} // namespace orvane
