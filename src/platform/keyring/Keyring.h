#pragma once

#include "base/Enum.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvane {

// `unavailable`: no Secret Service answers, or it fails. `denied`: what was asked for stays locked.
ORVANE_ENUM(KeyringError, unavailable, denied, duplicate, noSuchCollection);

struct KeyringCollection {
    // Its D-Bus object path.
    std::string path;
    std::string label;
};

// Names a secret.
struct KeyringItem {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
    // The path of the one collection to use. Without it, new items go to the default collection and items are
    // looked for in all, since the user may choose another default later.
    std::optional<std::string> collection;
};

// The desktop's Secret Service. Any thread but the main one may call: a call blocks for as long as the service
// shows an unlock prompt, or until `stop` ends it with Cancelled; a write that has begun runs to its end.
// Other failures are Error<KeyringError>.
// Whatever is locked is unlocked first, so "no such item" is never the answer for a locked one.
namespace keyring {

std::vector<KeyringCollection> collections(const std::stop_token& stop = {});

// Makes sure that a collection, or the default one, can be used now.
void unlock(const std::optional<std::string>& collection, const std::stop_token& stop = {});

// `label` is what the desktop's keyring manager shows. add() refuses an item that exists; store() replaces it.
void add(const KeyringItem& item, const std::string& label, std::string_view secret, const std::stop_token& stop = {});
void store(const KeyringItem& item, const std::string& label, std::string_view secret,
           const std::stop_token& stop = {});

std::optional<std::string> read(const KeyringItem& item, const std::stop_token& stop = {});
// Says whether there was one.
bool remove(const KeyringItem& item, const std::stop_token& stop = {});
// The same, but it never unlocks and never prompts: for work that nobody asked for. Nothing while an item so named,
// or the collection named, stays locked, or the service would ask the user; then those items are kept.
std::optional<bool> removeIfUnlocked(const KeyringItem& item, const std::stop_token& stop = {});
// How many items have this name. No secret is transferred.
std::size_t count(const KeyringItem& item, const std::stop_token& stop = {});

} // namespace keyring

} // namespace orvane
