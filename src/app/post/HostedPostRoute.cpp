/*
 * Sends chunks to the hosted service under the confirmed identity, without a credential lease.
 * prepare() must run first: it checks that client, origin and identity fit the consent, then turns
 * the account's limits into chunk rules. start() or resume() enters the job in the store, and
 * transcribe() takes each chunk from there to the client.
 */
#include "app/post/PostRoute.h"
#include "core/hosted/ManagedFailure.h"
#include "core/post/PostTranscriptionError.h"
#include "local/hosted/ManagedClient.h"

#include <algorithm>

namespace orvane {
namespace {

// Gives the smallest of three limits, in frames: the account's seconds, the protocol's whole
// seconds and the account's bytes less the header. If a second had 16,000 frames of 2 bytes and
// the header 44 bytes, 60 seconds would allow 960,000 frames but 1,000,044 bytes only 500,000,
// which would win.
std::int64_t longestChunk(const ManagedAccount& account) {
    constexpr std::int64_t mostSeconds = GeminiPostProtocol::chunkFrames / PCM16WAV::sampleRate;
    return std::min(std::min(account.maxDurationSeconds, mostSeconds) * PCM16WAV::sampleRate,
                    (account.maxAudioBytes - PCM16WAV::headerBytes) / PCM16WAV::bytesPerFrame);
}

// The hosted service, under the account that the user confirmed.
class HostedPostRoute final : public PostRoute {
public:
    explicit HostedPostRoute(PostRouteSetup setup)
        : setup_(std::move(setup)), store_(*setup_.services.store), client_(setup_.services.managedClient) {}

    Task<ChunkRules> prepare() override {
        // The client is tested for null before it is used, and the identity must be present
        // because identity() dereferences it.
        require(client_ && client_->endpoint().origin() == setup_.configuration.fields().managedOrigin &&
                    setup_.consent.managedIdentity,
                PostTranscriptionError::conflict);
        setup_.showStage("正在检查托管额度");
        const auto account =
            co_await runOnOwnThread([this](std::stop_token stop) { return client_->account(identity(), stop); });
        require(account.remainingSeconds >= 1, ManagedFailure::quotaExceeded);
        // Compares by value even where the two types differ in sign. An account below the
        // protocol's maximum gets no native files, and neither does a retry.
        const bool takesAnyFile = std::cmp_greater_equal(account.maxAudioBytes, GeminiPostProtocol::maximumBytes);
        co_return {.limit = longestChunk(account), .allowNative = takesAnyFile && !setup_.consent.retryJob};
    }

    PostJobSnapshot start(const std::stop_token& stop) override {
        return store_.startManaged(setup_.consent.recordingID, setup_.configuration, setup_.continuation(), stop);
    }

    void resume(const Uuid& jobID, const std::stop_token& stop) override {
        store_.resumeManaged(jobID, setup_.configuration, setup_.consent.confirmedStart, stop);
    }

    Task<PostChunkText> transcribe(PostSendingChunk chunk) override {
        const auto audio =
            co_await setup_.services.worker.run([&](std::stop_token stop) { return store_.managedAudio(chunk, stop); });
        // A cancelled chunk stops here, before sending() is called for it.
        co_await checkCancelled();
        setup_.showStage("等待 Orvane 托管转写结果");
        ManagedHints hints;
        // Without participants the hint keeps its default and no empty text is assigned.
        if (!setup_.participants.empty())
            hints.promptContext = setup_.participants;
        setup_.sending();
        co_return co_await runOnOwnThread(
            [&](std::stop_token stop) { return client_->transcribe(audio, hints, identity(), chunk.span(), stop); });
    }

    bool shortensChunks() const override { return true; }

private:
    const ManagedIdentity& identity() const { return *setup_.consent.managedIdentity; }

    const PostRouteSetup setup_;
    PostTranscriptionStore& store_;
    const std::shared_ptr<ManagedClient> client_;
};

} // namespace

std::unique_ptr<PostRoute> makeHostedPostRoute(PostRouteSetup setup) {
    return std::make_unique<HostedPostRoute>(std::move(setup));
}

} // namespace orvane
