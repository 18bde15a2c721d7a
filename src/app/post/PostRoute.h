#pragma once

#include "app/post/PostConsent.h"
#include "app/post/PostServices.h"

#include <functional>

namespace orvane {

class PostRecognitionProgress;

// What a route works with. All of it outlives the route.
struct PostRouteSetup {
    PostServices& services;
    const PostConsent& consent;
    // The job's: the consent's, but for an on-device model picked for this run.
    ProviderConfiguration configuration;
    std::string participants;
    // Names the step that the job has come to.
    std::function<void(std::string)> showStage;
    // Called just before a chunk's audio leaves for the provider, who may bill it from then on.
    std::function<void()> sending;

    PostContinuation continuation() const { return {consent.continuingJob, consent.confirmedStart}; }
};

// Where the chunks of one job are transcribed: at the user's provider, by the hosted service, or on this computer.
// Main thread only.
class PostRoute {
public:
    struct ChunkRules {
        std::optional<std::int64_t> limit;
        bool allowNative = true;
    };

    virtual ~PostRoute() = default;

    // Gets ready, and says how the chunks are to be cut. The store is not touched.
    virtual Task<ChunkRules> prepare() { co_return {}; }
    // One of these two makes the job run: a new one, or the consent's `retryJob`. They block, on the store's worker.
    virtual PostJobSnapshot start(const std::stop_token& stop) = 0;
    virtual void resume(const Uuid& jobID, const std::stop_token& stop) = 0;

    virtual Task<PostChunkText> transcribe(PostSendingChunk chunk) = 0;
    // Whether an answer that was cut short is worth sending again in a shorter chunk.
    virtual bool shortensChunks() const { return false; }
    // What the user should know about uploads that were left behind. Never throws.
    virtual Task<std::optional<std::string>> cleanupNotice() { co_return std::nullopt; }
};

std::unique_ptr<PostRoute> makeCloudPostRoute(PostRouteSetup setup);
std::unique_ptr<PostRoute> makeHostedPostRoute(PostRouteSetup setup);
std::unique_ptr<PostRoute> makeLocalPostRoute(PostRouteSetup setup, PostRecognitionProgress& progress);

} // namespace orvane
