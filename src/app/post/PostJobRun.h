#pragma once

#include "app/post/PostRoute.h"

namespace orvane {

// Carries out one consent: starts or resumes its job, then takes chunk after chunk through the job's route and commits
// its text. Nothing is sent twice, except the shorter chunk that follows an answer that was cut short. Main thread
// only.
class PostJobRun {
public:
    struct Listener {
        std::function<void(std::string)> stageReached;
        std::function<void(const PostJobSnapshot&)> jobOpened;
        std::function<void(const PostJobSnapshot&)> chunkCommitted;
    };

    PostJobRun(PostServices& services, PostRecognitionProgress& progress, PostConsent consent, PostChoices choices,
               Listener listener);
    PostJobRun(const PostJobRun&) = delete;
    PostJobRun& operator=(const PostJobRun&) = delete;

    // Returns when the job has ended. After a throw the store still has it running: call recordFailure(), or cancel it.
    Task<> run();
    // Ends the job's run keeping `failure` with it, and gives the job as it then stands; nothing when it never began or
    // cannot be read. These two never throw.
    Task<std::optional<PostJobSnapshot>> recordFailure(PostJobFailure failure);
    Task<std::optional<std::string>> cleanupNotice();
    // Whether the chunk in hand may have reached the provider, so that sending it again may be billed again.
    bool mayHaveBilled() const { return chunkSent_; }

private:
    Task<> requireConsentHolds();
    void chooseRoute();
    Task<PostJobSnapshot> openJob();
    Task<PostJobStatus> processChunk(PostRoute::ChunkRules rules);
    Task<std::optional<PostChunkText>> transcribeOrShorten();

    PostServices& services_;
    PostRecognitionProgress& progress_;
    const PostConsent consent_;
    const PostChoices choices_;
    const Listener listener_;
    ProviderConfiguration configuration_;
    std::unique_ptr<PostRoute> route_;
    std::optional<Uuid> startedJobID_;
    // From its claim until it is committed or given back.
    std::optional<PostSendingChunk> claimedChunk_;
    bool chunkSent_ = false;
};

} // namespace orvane
