/*
 * Checks the keyring functions against a PrivateKeyring, a service that a test starts for itself
 * and can lock, restart or end. Items must outlive a restart, after which a locked item can be
 * read again. The tests keep apart an item that is absent, one that is denied and a service that
 * is not there, since a caller has to treat each differently.
 */
#include "platform/keyring/Keyring.h"

#include "support/base/Testing.h"
#include "support/platform/PrivateKeyring.h"

namespace orvane::test {
namespace {

// The last field names no collection. The test of quiet removal also looks for the same item with
// its collection named.
const KeyringItem item{"service", "account", "group", std::nullopt};

TEST(Keyring, AnItemIsAddedOnceAndOutlivesTheService) {
    PrivateKeyring service;
    EXPECT_EQ(keyring::read(item), std::nullopt);
    keyring::add(item, "label", "第一");
    EXPECT_ERROR(KeyringError::duplicate, keyring::add(item, "label", "second"));
    service.restart();
    EXPECT_EQ(keyring::read(item), "第一");
    // The access group is part of what identifies an item, so another group finds nothing.
    EXPECT_EQ(keyring::read({"service", "account", "another group", std::nullopt}), std::nullopt);

    // Where add refuses an existing item, store replaces its value, and the count stays at one.
    keyring::store(item, "label", "third");
    EXPECT_EQ(keyring::read(item), "third");
    EXPECT_EQ(service.itemCount(), 1u);
    EXPECT_TRUE(keyring::remove(item));
    EXPECT_FALSE(keyring::remove(item));
}

TEST(Keyring, ALockedItemIsDeniedRatherThanAbsent) {
    PrivateKeyring service;
    keyring::add(item, "label", "secret");
    service.lock();
    // An empty result would tell the caller that there is no such item, so a locked one must be an
    // error.
    EXPECT_ERROR(KeyringError::denied, keyring::read(item));
    EXPECT_ERROR(KeyringError::denied, keyring::remove(item));
    EXPECT_ERROR(KeyringError::denied, keyring::store(item, "label", "other"));
    service.restart();
    EXPECT_EQ(keyring::read(item), "secret");
}

TEST(Keyring, AQuietRemovalKeepsWhatIsLockedAndAsksNobody) {
    PrivateKeyring service;
    const KeyringItem inDefault{item.service, item.account, item.accessGroup, PrivateKeyring::defaultCollection};
    keyring::add(item, "label", "secret");
    service.lock();
    // There are three results: nothing when the item is locked and was kept, true when it was
    // removed and false when there was none.
    EXPECT_EQ(keyring::removeIfUnlocked(item), std::nullopt);
    EXPECT_EQ(keyring::removeIfUnlocked(inDefault), std::nullopt);
    EXPECT_EQ(service.prompts(), 0u);
    // What the user asks for may prompt; here nobody answers.
    EXPECT_ERROR(KeyringError::denied, keyring::remove(item));
    // The one prompt comes from the plain remove. The count was still 0 after both quiet calls.
    EXPECT_EQ(service.prompts(), 1u);

    service.restart();
    EXPECT_EQ(keyring::read(item), "secret");
    // The item was added without naming a collection, yet is found in the default one. The next
    // call therefore has nothing left to remove.
    EXPECT_EQ(keyring::removeIfUnlocked(inDefault), true);
    EXPECT_EQ(keyring::removeIfUnlocked(item), false);
    EXPECT_EQ(service.itemCount(), 0u);
    EXPECT_EQ(service.prompts(), 1u);
}

TEST(Keyring, ANamedCollectionIsTheOnlyOneUsed) {
    const PrivateKeyring service;
    const auto in = [](const char* collection) { return KeyringItem{"service", "account", std::nullopt, collection}; };
    keyring::add(in(PrivateKeyring::otherCollection), "label", "secret");
    EXPECT_EQ(keyring::count(in(PrivateKeyring::otherCollection)), 1u);
    EXPECT_EQ(keyring::count(in(PrivateKeyring::defaultCollection)), 0u);
    EXPECT_ERROR(KeyringError::noSuchCollection, keyring::count(in("/not a path")));
    EXPECT_THAT(keyring::collections(),
                testing::Contains(testing::Field(&KeyringCollection::path, PrivateKeyring::defaultCollection)));
}

TEST(Keyring, NoServiceIsUnavailable) {
    EXPECT_ERROR(KeyringError::unavailable, keyring::read(item));
    {
        // Starts a service and ends it at once, so that remove is tried after a service has come
        // and gone, not only where none was started.
        const PrivateKeyring gone;
    }
    EXPECT_ERROR(KeyringError::unavailable, keyring::remove(item));
}

} // namespace
} // namespace orvane::test
