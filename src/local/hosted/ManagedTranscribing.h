#pragma once

#include "core/hosted/ManagedAccount.h"
#include "core/hosted/ManagedEndpoint.h"
#include "core/post/PostChunkSpan.h"
#include "local/hosted/ManagedAudio.h"

#include <stop_token>

namespace orvane {

// What a transcription needs of the hosted service's client. Failures are ManagedFailure or Cancelled.
// All but endpoint() block, on the keyring or the network; any thread may call.
class ManagedTranscribing {
public:
    virtual ~ManagedTranscribing() = default;

    virtual const ManagedEndpoint& endpoint() const = 0;
    // Nothing while nobody is signed in.
    virtual std::optional<ManagedIdentity> identity(const std::stop_token& stop) = 0;
    // These two fail with loginRequired unless `identity` is still the one signed in.
    virtual ManagedAccount account(const ManagedIdentity& identity, const std::stop_token& stop) = 0;
    // An answer that reached the model's output limit is PostTranscriptionError::truncated.
    virtual PostChunkText transcribe(const ManagedAudio& audio, const ManagedHints& hints,
                                     const ManagedIdentity& identity, const PostChunkSpan& span,
                                     const std::stop_token& stop) = 0;
};

} // namespace orvane
