#pragma once

#include "core/hosted/ManagedAccount.h"
#include "core/post/PostChunkSpan.h"
#include "local/hosted/ManagedAudio.h"

namespace orvane {

class ManagedClient;

struct ManagedChunk {
    const ManagedAudio& audio;
    const ManagedHints& hints;
    const PostChunkSpan& span;
};

// Reserves a job for one chunk, uploads its audio and runs it. Only the reservation is ever repeated. A job that
// fails or is cancelled before it has been settled is deleted; one that was settled, and so billed, without its
// result arriving is ManagedFailure::resultLost.
PostChunkText runManagedJob(ManagedClient& client, const ManagedIdentity& identity, const ManagedChunk& chunk,
                            const std::stop_token& stop);

std::string contentTypeOf(const ManagedAudio& audio);

} // namespace orvane
