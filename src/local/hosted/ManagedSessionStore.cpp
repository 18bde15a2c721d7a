/*
 * Keeps a sign-in as JSON in the vault, next to a flag in memory that overrules it. Readers go to
 * the vault on each call, while writers hold writing_ across their check and their change. The
 * flag goes up before an item is removed and comes down only after one is stored, so a vault
 * failure in between leaves the user signed out.
 */
#include "local/hosted/ManagedSessionStore.h"

#include "base/Ascii.h"
#include "base/Json.h"
#include "base/Task.h"
#include "core/hosted/ManagedFailure.h"

namespace orvane {

namespace {

auto usingVault(const auto& call) {
    try {
        // Cancellation passes unchanged, so that it is not reported as a keyring failure.
        return call();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        throw Error(ManagedFailure::credentialUnavailable);
    }
}

} // namespace

ManagedTokens ManagedTokens::parse(std::string_view body) {
    const auto isToken = [](std::string_view token) {
        // The access token becomes part of a header line, so spaces, line breaks and other
        // invisible characters are refused.
        return !token.empty() && token.size() <= 2048 && ascii::isVisible(token);
    };
    const auto tokens = outcomeOf([&] { return decodeJson<ManagedTokens>(body); });
    require(tokens && isToken(tokens->accessToken) && isToken(tokens->refreshToken), ManagedFailure::invalidResponse);
    return *tokens;
}

std::optional<ManagedSession> ManagedSessionStore::load(const std::stop_token& stop) const {
    // A vault failure leaves from this line, while an item that cannot be decoded becomes an empty
    // result below.
    const auto item = invalidated_ ? std::nullopt : usingVault([&] { return vault_->load(origin_, stop); });
    const auto session = outcomeOf([&] { return item.transform(decodeJson<ManagedSession>); });
    return session.value_or(std::nullopt);
}

ManagedSession ManagedSessionStore::current(const std::optional<ManagedIdentity>& identity,
                                            const std::stop_token& stop) const {
    auto session = load(stop);
    require(session && (!identity || identity == session->identity), ManagedFailure::loginRequired);
    return std::move(*session);
}

void ManagedSessionStore::begin(const ManagedSession& session) {
    const std::scoped_lock lock(writing_);
    store(session);
}

void ManagedSessionStore::replaceTokens(const ManagedSession& session) {
    const std::scoped_lock lock(writing_);
    // Repeated under the lock, because forget() may have run while the service was answering.
    current(session.identity);
    store(session);
}

void ManagedSessionStore::forget(const std::optional<ManagedIdentity>& identity) {
    const std::scoped_lock lock(writing_);
    // A newer sign-in is left alone, as is a store that holds none.
    if (identity && load().transform([](const auto& session) { return session.identity; }) != identity)
        return;
    invalidated_ = true;
    usingVault([&] { vault_->remove(origin_); });
}

void ManagedSessionStore::store(const ManagedSession& session) {
    usingVault([&] { vault_->store(encodeJson(session), origin_); });
    invalidated_ = false;
}

} // namespace orvane
