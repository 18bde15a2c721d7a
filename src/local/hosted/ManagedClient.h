#pragma once

#include "base/Worker.h"
#include "core/hosted/ManagedAccount.h"
#include "core/hosted/ManagedEndpoint.h"
#include "core/post/PostChunkSpan.h"
#include "local/hosted/ManagedAudio.h"
#include "local/hosted/ManagedSessionStore.h"
#include "platform/network/HttpClient.h"

namespace orvane {

struct ManagedRequest {
    std::string method;
    std::string path;
    std::string json;
    const ManagedAudio* upload = nullptr;
};

// The client of the hosted account and transcription service. It holds no lock across a request.
// All but endpoint() block, on the keyring or the network, and any thread may call. Failures are ManagedFailure or
// Cancelled.
class ManagedClient {
public:
    ManagedClient(ManagedEndpoint endpoint, std::shared_ptr<NativeManagedVault> vault, NetworkRoute route = {},
                  std::shared_ptr<Clock> clock = systemClock());

    const ManagedEndpoint& endpoint() const { return endpoint_; }
    // Nothing while nobody is signed in.
    std::optional<ManagedIdentity> identity(const std::stop_token& stop);
    // These two fail with loginRequired unless `identity` is still the one signed in.
    ManagedAccount account(const ManagedIdentity& identity, const std::stop_token& stop);
    // An answer that reached the model's output limit is PostTranscriptionError::truncated.
    PostChunkText transcribe(const ManagedAudio& audio, const ManagedHints& hints, const ManagedIdentity& identity,
                             const PostChunkSpan& span, const std::stop_token& stop);

    void sendOTP(std::string_view email, const std::stop_token& stop);
    // Fails with conflict while somebody is signed in, or signing in or out.
    void login(const std::string& email, std::string_view code, const std::stop_token& stop);
    // Forgets the sign-in here whatever the service answers, and then reports the service's failure.
    void logout(bool allDevices, const std::stop_token& stop);

    // The body of a 200 reply. After a 401 the tokens are rotated and the request is sent once more; a second 401,
    // or a rotation that fails, ends the sign-in. A reply for a sign-in that has ended is dropped.
    std::string authorized(const ManagedRequest& request, const std::optional<ManagedIdentity>& identity,
                           const std::stop_token& stop);

private:
    HttpResponse send(const ManagedRequest& request, const ManagedTokens* tokens, const std::stop_token& stop) const;
    std::string postToAuth(std::string_view action, const Json& body, const std::stop_token& stop) const;
    ScopeExit beginChange();
    void refresh(const ManagedSession& stale, const std::stop_token& stop);
    void rotate(const ManagedSession& stale);

    const ManagedEndpoint endpoint_;
    const HttpClient http_;
    ManagedSessionStore sessions_;
    std::atomic<bool> changing_ = false;
    // Rotations run here, one at a time and deaf to cancellation: a spent refresh token cannot be used again.
    Worker rotations_{"token rotation"};
};

} // namespace orvane
