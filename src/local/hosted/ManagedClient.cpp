/*
 * Talks to the hosted service and guards the sign-in that its requests depend on. Signed-in
 * requests go through authorized(), which takes the session from sessions_, sends, and has the
 * rotation worker renew the tokens after a 401 before one more try. Sign-in and token requests go
 * through postToAuth() and carry no access token. Both paths share send(), which turns network
 * errors into ManagedFailure, and successBody(), which lets nothing but a 200 through. login() and
 * logout() shut each other out with changing_, and neither waits for the other.
 */
#include "local/hosted/ManagedClient.h"

#include "base/Json.h"
#include "core/hosted/ManagedFailure.h"
#include "local/hosted/ManagedJob.h"

#include <fmt/format.h>

namespace orvane {

namespace {

using enum ManagedFailure;

// 2 MiB, or 2,097,152 bytes. A longer reply ends as invalidResponse in send().
constexpr std::size_t replyLimit = 2 << 20;
// What the whole exchange may take beyond its idle limit, so that a reply that trickles in still ends.
constexpr Duration totalBeyondIdle = 5s;

// These are idle limits, and send() adds 5 s for the whole exchange: a plain request may take 35 s
// in total, a run 1265 s and an upload 905 s.
Duration timeoutOf(const ManagedRequest& request) {
    if (request.upload)
        return 900s;
    return request.path.ends_with("/run") ? 1260s : 30s;
}

std::string successBody(HttpResponse reply) {
    if (reply.status != 200)
        throwManagedFailure(reply.status, reply.body);
    return std::move(reply.body);
}

} // namespace

ManagedClient::ManagedClient(ManagedEndpoint endpoint, std::shared_ptr<NativeManagedVault> vault, NetworkRoute route,
                             std::shared_ptr<Clock> clock)
    : endpoint_(std::move(endpoint)),
      http_(std::move(route), std::move(clock)),
      sessions_(std::move(vault), endpoint_.origin()) {}

std::optional<ManagedIdentity> ManagedClient::identity(const std::stop_token& stop) {
    return sessions_.load(stop).transform([](const ManagedSession& session) { return session.identity; });
}

ManagedAccount ManagedClient::account(const ManagedIdentity& identity, const std::stop_token& stop) {
    constexpr int smallestAudioFile = 45;
    const auto body = authorized({"GET", "/v1/me"}, identity, stop);
    const auto read = outcomeOf([&] { return decodeJson<ManagedAccount>(body); });
    // One value out of range refuses the whole answer. An account with nothing remaining still
    // passes, while a maximum duration of zero does not.
    require(read && read->remainingSeconds >= 0 && read->reservedSeconds >= 0 && read->maxDurationSeconds >= 1 &&
                read->maxAudioBytes >= smallestAudioFile && read->maxConcurrentJobs >= 1,
            invalidResponse);
    return *read;
}

PostChunkText ManagedClient::transcribe(const ManagedAudio& audio, const ManagedHints& hints,
                                        const ManagedIdentity& identity, const PostChunkSpan& span,
                                        const std::stop_token& stop) {
    // The job sends its requests back through authorized(), so each of them gets the same 401
    // handling and check of the identity.
    return runManagedJob(*this, identity, {audio, hints, span}, stop);
}

void ManagedClient::sendOTP(std::string_view email, const std::stop_token& stop) {
    postToAuth("otp/send", {{"email", email}}, stop);
}

void ManagedClient::login(const std::string& email, std::string_view code, const std::stop_token& stop) {
    const auto change = beginChange();
    // Checked while the change is held, so two logins cannot both find nobody signed in.
    require(!sessions_.load(stop), conflict);
    const auto tokens = ManagedTokens::parse(postToAuth("otp/verify", {{"email", email}, {"code", code}}, stop));
    // The random UUID is new at each sign-in, which tells two sign-ins with the same email apart.
    sessions_.begin({{email, Uuid::random()}, tokens});
}

void ManagedClient::logout(bool allDevices, const std::stop_token& stop) {
    const auto change = beginChange();
    // The outcome is kept rather than thrown, so that the local sign-in is forgotten first.
    // unwrap() then reports what the service call failed with.
    auto told =
        outcomeOf([&] { authorized({"POST", allDevices ? "/v1/auth/logout-all" : "/v1/auth/logout"}, {}, stop); });
    sessions_.forget(std::nullopt);
    unwrap(std::move(told));
}

std::string ManagedClient::authorized(const ManagedRequest& request, const std::optional<ManagedIdentity>& identity,
                                      const std::stop_token& stop) {
    auto session = sessions_.current(identity, stop);
    auto reply = send(request, &session.tokens, stop);
    if (reply.status == 401) {
        refresh(session, stop);
        // refresh() writes the new tokens to the store only, and this copy still has the old ones.
        // Asking by its identity keeps the second try on the same sign-in even if the caller named
        // none.
        session = sessions_.current(session.identity, stop);
        reply = send(request, &session.tokens, stop);
        // Once the session is forgotten, the check below fails with loginRequired, so this second
        // 401 never reaches successBody().
        if (reply.status == 401)
            sessions_.forget(session.identity);
    }
    // Without the token: the reply may name a job that a cancelled caller has to delete.
    sessions_.current(session.identity);
    return successBody(std::move(reply));
}

HttpResponse ManagedClient::send(const ManagedRequest& request, const ManagedTokens* tokens,
                                 const std::stop_token& stop) const {
    HttpRequest exchange{.method = request.method,
                         .url = endpoint_.origin() + request.path,
                         .headers = {{"Cache-Control", "no-store"}},
                         .body = request.json,
                         .bodyFile = request.upload ? &request.upload->reader() : nullptr,
                         .idleTimeout = timeoutOf(request),
                         .totalTimeout = timeoutOf(request) + totalBeyondIdle,
                         .responseLimit = replyLimit};
    if (tokens)
        exchange.headers.emplace_back("Authorization", "Bearer " + tokens->accessToken);
    // Requests without a body, such as a GET or the logout, get no Content-Type.
    if (request.upload || !request.json.empty())
        exchange.headers.emplace_back("Content-Type",
                                      request.upload ? contentTypeOf(*request.upload) : "application/json");
    try {
        return http_.send(exchange, stop);
    } catch (const Error<NetworkError>& error) {
        // Here the service did answer, so it counts as a bad response and not as a lost
        // connection.
        require(error.code() != NetworkError::responseTooLarge, invalidResponse);
        const auto failure = error.code() == NetworkError::timedOut ? timeout : unavailable;
        // How the connection broke stays behind the refusal, for the words of its cause.
        auto linkBreak = linkBreakOf(error);
        // These codes settle the kind of break themselves and override what linkBreakOf() found.
        if (isOneOf(error.code(), NetworkError::cannotConnect, NetworkError::secureConnectionFailed))
            linkBreak = LinkBreak::unanswered;
        else if (error.code() == NetworkError::connectionLost)
            linkBreak = LinkBreak::reset;
        if (linkBreak)
            throw LinkFailure(failure, 0, error.what(), *linkBreak);
        throw Error(failure, 0, error.what());
    }
}

std::string ManagedClient::postToAuth(std::string_view action, const Json& body, const std::stop_token& stop) const {
    return successBody(send({"POST", fmt::format("/v1/auth/{}", action), writeJson(body)}, nullptr, stop));
}

// Refuses at once when a change is under way. The caller has to keep the returned guard in a local
// until its change is complete, since its destruction lets the next one in.
ScopeExit ManagedClient::beginChange() {
    require(!changing_.exchange(true), conflict);
    return ScopeExit([this] { changing_ = false; });
}

void ManagedClient::refresh(const ManagedSession& stale, const std::stop_token& stop) {
    const Future<> rotated;
    // The job holds its own copies of the session and the future, because a cancelled caller may
    // have left before it runs.
    rotations_.post([this, stale, rotated] { rotated.settle(outcomeOf([&] { rotate(stale); })); });
    // Cancelling releases the waiting caller only. The rotation goes on and still stores its
    // tokens.
    const std::stop_callback giveUp(stop, [rotated] { rotated.reject(std::make_exception_ptr(Cancelled())); });
    rotated.get();
}

void ManagedClient::rotate(const ManagedSession& stale) {
    // Whoever met the same 401 first has already done it.
    if (sessions_.current(stale.identity).tokens.refreshToken != stale.tokens.refreshToken)
        return;
    // Any failure ends the sign-in, even a timeout, since the service may have spent the refresh
    // token before its reply was lost.
    try {
        const auto body = postToAuth("refresh", {{"refreshToken", stale.tokens.refreshToken}}, {});
        sessions_.replaceTokens({stale.identity, ManagedTokens::parse(body)});
    } catch (const std::exception&) {
        sessions_.forget(stale.identity);
        throw Error(loginRequired);
    }
}

} // namespace orvane
