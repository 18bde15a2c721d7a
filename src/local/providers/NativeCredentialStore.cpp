/*
 * Maps the credential store's operations onto the desktop keyring. Each call turns the key's id
 * and target into a keyring item with itemOf() and runs inside withCredentialErrors(), which
 * translates the keyring's failures. No state is kept between calls, so the target returned by a
 * prepare function must be passed back later to find the same item.
 */
#include "local/providers/NativeCredentialStore.h"

#include "core/providers/CredentialReference.h"

namespace orvane {

namespace {

// Only KeyringError is translated. Whatever else the call throws, such as the target errors of
// itemOf(), which runs inside it, passes through unchanged.
template <class Call>
auto withCredentialErrors(Call call) {
    try {
        return call();
    } catch (const Error<KeyringError>& error) {
        // A collection that does not exist is a fault of the target, so it leaves as the other
        // error type, before the choice between denied and unavailable.
        require(error.code() != KeyringError::noSuchCollection, CredentialBackendError::unavailable);
        throw Error(error.code() == KeyringError::denied ? NativeCredentialError::denied
                                                         : NativeCredentialError::unavailable,
                    0, error.what());
    }
}

// A chosen collection is searched by its path and without an access group; the application's own
// target is the reverse, with the group set and no collection.
KeyringItem itemOf(Uuid id, const CredentialBackendTarget& target) {
    KeyringItem item{std::string(NativeCredentialStore::service), id.string(), std::nullopt, std::nullopt};
    if (const auto* chosen = std::get_if<FileKeychainLocator>(&target.locator)) {
        item.collection = chosen->path();
        return item;
    }
    const auto* own = std::get_if<DataProtectionKeychainLocator>(&target.locator);
    require(own != nullptr, CredentialBackendError::invalidTarget);
    // A target recorded under another access group is refused before the keyring is asked.
    require(own->accessGroup() == keyringAccessGroup, CredentialBackendError::identityChanged);
    item.accessGroup = own->accessGroup();
    return item;
}

} // namespace

std::vector<KeyringCollection> NativeCredentialStore::candidates(const std::stop_token& stop) {
    return withCredentialErrors([&] { return keyring::collections(stop); });
}

CredentialBackendTarget NativeCredentialStore::prepareCandidate(const std::string& collectionPath,
                                                                const std::stop_token& stop) {
    auto locator = FileKeychainLocator::ofCollection(collectionPath);
    withCredentialErrors([&] { keyring::unlock(collectionPath, stop); });
    return {std::move(locator)};
}

CredentialBackendTarget NativeCredentialStore::prepareTarget(const std::stop_token& stop) {
    // No collection is named here, just as itemOf() names none for the target returned below.
    withCredentialErrors([&] { keyring::unlock(std::nullopt, stop); });
    return {DataProtectionKeychainLocator(std::string(keyringAccessGroup))};
}

void NativeCredentialStore::add(Uuid id, std::string_view secret, const CredentialBackendTarget& target,
                                const std::stop_token& stop) {
    // The same test guards read(), so a secret that could not be read back is never written.
    require(isValidSecret(secret), NativeCredentialError::unavailable);
    withCredentialErrors([&] { keyring::add(itemOf(id, target), "Orvane API Key", secret, stop); });
}

std::string NativeCredentialStore::read(Uuid id, const CredentialBackendTarget& target, const std::stop_token& stop) {
    auto secret = withCredentialErrors([&] { return keyring::read(itemOf(id, target), stop); });
    // An absent item is `missing`, while one that is there with unusable contents is
    // `unavailable`.
    require(secret.has_value(), NativeCredentialError::missing);
    // Other programs can edit the item, and its bytes go into a header.
    require(isValidSecret(*secret), NativeCredentialError::unavailable);
    return std::move(*secret);
}

CredentialDeletion NativeCredentialStore::remove(Uuid id, const CredentialBackendTarget& target,
                                                 const std::stop_token& stop) {
    const bool found = withCredentialErrors([&] { return keyring::remove(itemOf(id, target), stop); });
    // Finding nothing to remove counts as success, so a removal can be repeated.
    return found ? CredentialDeletion::deleted : CredentialDeletion::confirmedOriginalItemAbsent;
}

std::optional<CredentialDeletion>
NativeCredentialStore::removeIfUnlocked(Uuid id, const CredentialBackendTarget& target, const std::stop_token& stop) {
    const auto found = withCredentialErrors([&] { return keyring::removeIfUnlocked(itemOf(id, target), stop); });
    // An empty result, where an unlock would be needed, stays empty and is not mistaken for an
    // absent item.
    return found.transform([](bool deleted) {
        return deleted ? CredentialDeletion::deleted : CredentialDeletion::confirmedOriginalItemAbsent;
    });
}

CredentialMetadataMatch NativeCredentialStore::inspect(Uuid id, const CredentialBackendTarget& target,
                                                       const std::stop_token& stop) {
    using enum CredentialMetadataMatch;
    const auto count = withCredentialErrors([&] { return keyring::count(itemOf(id, target), stop); });
    // No item gives absent, one gives exact, and two or more give ambiguous.
    return count == 0 ? absent : count == 1 ? exact : ambiguous;
}

} // namespace orvane
