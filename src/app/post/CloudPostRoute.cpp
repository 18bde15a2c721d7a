/*
 * Transcribes the chunks of a recording through the service in the user's settings, and holds the
 * credential lease and the clean-up journal between calls. start() or resume() must come first, as
 * they obtain the lease that transcribe() relies on. Each chunk then goes from the store's audio,
 * through a new read of the secret, to a newly made client. cleanupNotice() tells what the journal
 * still lists once Gemini has been used.
 */
#include "app/post/PostFailure.h"
#include "app/post/PostRoute.h"
#include "core/post/PostTranscriptionError.h"
#include "local/post/PostClient.h"
#include "local/providers/ProviderSettingsStore.h"

namespace orvane {
namespace {

// Gemini, DashScope or a Whisper-compatible server, with the user's own key.
class CloudPostRoute final : public PostRoute {
public:
    explicit CloudPostRoute(PostRouteSetup setup)
        : setup_(std::move(setup)), services_(setup_.services), destination_(setup_.consent.destination().value()) {}

    PostJobSnapshot start(const std::stop_token& stop) override {
        lease_ = services_.providers->lease(ProviderPurpose::transcription);
        // Checked before the store starts the job, so settings that changed since the consent
        // leave no new job behind.
        requireConfirmedKey();
        return services_.store->start(setup_.consent.recordingID, *lease_, setup_.continuation(), stop);
    }

    void resume(const Uuid& jobID, const std::stop_token& stop) override {
        lease_ = services_.store->resume(jobID, setup_.consent.confirmedStart, stop);
    }

    Task<PostChunkText> transcribe(PostSendingChunk chunk) override {
        // Repeated for each chunk. After resume() this is the first check, since the lease then
        // comes from the store.
        requireConfirmedKey();
        auto audio =
            co_await services_.worker.run([&](std::stop_token stop) { return services_.store->audio(chunk, stop); });
        co_await checkCancelled();
        auto secret = co_await runOnOwnThread(
            [this](std::stop_token stop) { return services_.providers->read(*lease_, destination_, stop); });
        co_await checkCancelled();

        setup_.showStage("等待云端转写结果");
        // True for one chunk at most once the journal opens, so old deletions are retried before
        // the first chunk and not before later ones. Other services get no journal.
        const bool firstGeminiChunk = usesGemini() && !journal_;
        if (firstGeminiChunk)
            journal_ = services_.store->geminiCleanup(setup_.configuration);
        const ExecutorPtr executor = (co_await CurrentContext()).executor;
        // The clock pointer shares ownership of the executor while pointing at its clock, so the
        // executor lives as long as the client holds it.
        const auto client = PostClient::create({.transport = services_.transport,
                                                .fields = setup_.configuration.fields(),
                                                .destination = destination_,
                                                .secret = std::move(secret),
                                                .cleanup = journal_,
                                                .clock = std::shared_ptr<Clock>(executor, &executor->clock())});
        // Called only when audio, secret and client are ready, so a failure in preparing them
        // comes before it.
        setup_.sending();
        co_return co_await runOnOwnThread([&](std::stop_token stop) {
            if (firstGeminiChunk)
                client->retryPendingDeletes(stop);
            return client->transcribe(std::move(audio), chunk.audio.type, chunk.span(), setup_.participants, stop);
        });
    }

    bool shortensChunks() const override { return usesGemini(); }

    Task<std::optional<std::string>> cleanupNotice() override {
        if (!journal_)
            co_return std::nullopt;
        // A journal that cannot be read gives a notice too, not an error. Only emptiness counts,
        // so one waiting file and several read the same.
        const auto waiting = co_await attempt(services_.worker.run([this] { return journal_->pending(1); }));
        if (!waiting)
            co_return cloudCleanupUnknownNotice(exceptionOf(waiting.error()));
        if (waiting->empty())
            co_return std::nullopt;
        co_return "Gemini 云端文件待清理，下次使用同一凭据和服务转写时重试删除";
    }

private:
    bool usesGemini() const { return setup_.configuration.fields().usesGeminiAudio(); }

    void requireConfirmedKey() const {
        require(lease_->configuration() == setup_.configuration, PostTranscriptionError::conflict);
    }

    // Declared before services_ and destination_, whose initialisers read it after the argument
    // has been moved from.
    const PostRouteSetup setup_;
    PostServices& services_;
    const std::string destination_;
    std::optional<CredentialLease> lease_;
    std::optional<GeminiCleanupJournal> journal_;
};

} // namespace

std::unique_ptr<PostRoute> makeCloudPostRoute(PostRouteSetup setup) {
    return std::make_unique<CloudPostRoute>(std::move(setup));
}

} // namespace orvane
