#pragma once

#include "core/post/PostChunkText.h"

#include <memory>

namespace orvane {

// Which transcript of which recording, at which moment.
struct ProviderSpeakerScope {
    Uuid recordingID;
    std::string fingerprint;
    Uuid publishedJobID;
    std::int64_t jobRevision = 0;
    // Trashing and restoring the recording change it; -1 when it could not be read.
    std::int64_t recordingEpoch = 0;

    // "<job>/<revision>", by which a summary names the transcript it was made from.
    std::string version() const { return fmt::format("{}/{}", publishedJobID, jobRevision); }

    bool operator==(const ProviderSpeakerScope&) const = default;
};

// The transcript that a recording shows. Copies share the text.
class ProviderPostPublication {
public:
    ProviderPostPublication(ProviderSpeakerScope scope, std::vector<PostChunkText> documents)
        : scope_(std::move(scope)), documents_(std::make_shared<std::vector<PostChunkText>>(std::move(documents))) {}

    const ProviderSpeakerScope& scope() const { return scope_; }
    // The finished chunks, in order.
    const std::vector<PostChunkText>& documents() const { return *documents_; }
    // The same, for a holder that keeps them beside this publication.
    const std::shared_ptr<const std::vector<PostChunkText>>& sharedDocuments() const { return documents_; }

    bool operator==(const ProviderPostPublication& other) const {
        return scope_ == other.scope_ && (documents_ == other.documents_ || documents() == other.documents());
    }

private:
    ProviderSpeakerScope scope_;
    std::shared_ptr<const std::vector<PostChunkText>> documents_;
};

} // namespace orvane
