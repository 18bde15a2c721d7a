/*
 * Keeps secrets in the desktop's keyring over D-Bus, in large part through libsecret. Each public
 * function opens a session of its own; those that deal with items search by attributes for D-Bus
 * paths and then work on these, and unlocking on the way can prompt the user. Blocking calls go
 * through one helper that turns a GError into a KeyringError or a cancellation, and writes take a
 * form of it that cannot be broken off. A session handles its signals on the thread that made it,
 * so it must also be destroyed there.
 */
#include "platform/keyring/Keyring.h"

#include "base/Error.h"
#include "base/ScopeExit.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>

namespace orvane::keyring {

namespace {

template <auto release>
struct Releaser {
    void operator()(auto* pointer) const { release(pointer); }
};
template <class T, auto release = g_object_unref>
using Owned = std::unique_ptr<T, Releaser<release>>;

using Paths = std::vector<std::string>;
using Attributes = Owned<GHashTable, g_hash_table_unref>;
using Variant = Owned<GVariant, g_variant_unref>;
using Value = Owned<SecretValue, secret_value_unref>;

// Takes ownership of a null-terminated list.
Paths takePaths(gchar** list) {
    const Owned<gchar*, g_strfreev> owned(list);
    return list ? Paths(list, list + g_strv_length(list)) : Paths();
}

// Valid for as long as `item` is.
Attributes attributesOf(const KeyringItem& item) {
    // The table has no functions to free its keys and values: it points at the strings of `item`
    // instead of copying them.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    const auto insert = [&](const char* name, const std::string& value) {
        g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value.c_str()));
    };
    insert("service", item.service);
    insert("account", item.account);
    // The service matches items that have at least the attributes asked for, so without a group
    // items of every group are found.
    if (item.accessGroup)
        insert("access-group", *item.accessGroup);
    return table;
}

Value valueOf(std::string_view secret) {
    // An empty view may have a null pointer, so a real empty string stands in. The length is
    // passed because a secret may hold null bytes.
    return Value(secret_value_new(secret.empty() ? "" : secret.data(), std::ssize(secret), "text/plain"));
}

// Keeps the signals of our proxies on this thread. They would otherwise go to the loop of the main thread.
class PrivateMainContext {
public:
    PrivateMainContext() { g_main_context_push_thread_default(context_.get()); }
    ~PrivateMainContext() {
        while (g_main_context_iteration(context_.get(), false)) {
        }
        g_main_context_pop_thread_default(context_.get());
    }

    // Delivers signals until `done` is set or `stop` is requested.
    void runUntil(const bool& done, const std::stop_token& stop) const {
        // The loop sleeps until an event comes, and a stop request is none by itself. A wakeup
        // sent just before the loop goes to sleep is kept, so it is not lost. `done` can be a
        // plain bool because the handlers that set it run inside this loop.
        const std::stop_callback wake(stop, [this] { g_main_context_wakeup(context_.get()); });
        while (!done && !stop.stop_requested())
            g_main_context_iteration(context_.get(), true);
    }

private:
    const Owned<GMainContext, g_main_context_unref> context_{g_main_context_new()};
};

constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";

struct PromptAnswer {
    bool arrived = false;
    bool accepted = false;

    static void completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* values,
                          gpointer answer) {
        // A signal with values of another shape leaves this true and so counts as a refusal.
        gboolean dismissed = true;
        if (g_variant_is_of_type(values, G_VARIANT_TYPE("(bv)")))
            g_variant_get_child(values, 0, "b", &dismissed);
        *static_cast<PromptAnswer*>(answer) = {true, !dismissed};
    }

    static void serviceVanished(GDBusConnection*, const gchar*, gpointer answer) {
        // Without this, a service that goes away while its prompt is open would leave the wait
        // without an end. `accepted` stays false, so the caller sees a refusal.
        static_cast<PromptAnswer*>(answer)->arrived = true;
    }
};

// One conversation with the service. Nothing is kept between two, so a service that restarts is found again.
class Session {
public:
    explicit Session(const std::stop_token& stop) : stop_(stop) {
        throwIfCancelled(stop);
        // A shared connection ends the process when its bus goes away, unless told otherwise.
        bus_.reset(call(g_bus_get_sync, G_BUS_TYPE_SESSION));
        g_dbus_connection_set_exit_on_close(bus_.get(), false);
        service_.reset(call(secret_service_open_sync, SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION));
    }

    // Runs only if the constructor finished, so both objects exist here. The call waits for no
    // answer, and does not start a service that is gone just to close its session.
    ~Session() {
        if (const char* path = secret_service_get_session_dbus_path(service_.get()))
            g_dbus_connection_call(bus_.get(), busName(), path, "org.freedesktop.Secret.Session", "Close", nullptr,
                                   nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }

    Paths collectionPaths() const {
        const Variant paths(g_dbus_proxy_get_cached_property(G_DBUS_PROXY(service_.get()), "Collections"));
        require(paths && g_variant_is_of_type(paths.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY),
                KeyringError::unavailable);
        return takePaths(g_variant_dup_objv(paths.get(), nullptr));
    }

    Owned<SecretCollection> collectionAt(const std::string& path) {
        return Owned<SecretCollection>(
            call(secret_collection_new_for_dbus_path_sync, service_.get(), path.c_str(), SECRET_COLLECTION_NONE));
    }

    void unlockCollection(const std::optional<std::string>& path) {
        if (path) {
            require(std::ranges::count(collectionPaths(), *path) > 0, KeyringError::noSuchCollection);
            return unlock(*path);
        }
        // An account that has no default collection yet is asked to make one with its first item.
        const Owned<gchar, g_free> alias(
            call(secret_service_read_alias_dbus_path_sync, service_.get(), SECRET_COLLECTION_DEFAULT));
        if (alias)
            unlock(alias.get());
    }

    // The paths of the service's items with these attributes: the unlocked ones, then the locked.
    std::pair<Paths, Paths> searchService(GHashTable* attributes) {
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        call([&](GCancellable* cancellable, GError** error) {
            return secret_service_search_for_dbus_paths_sync(service_.get(), nullptr, attributes, cancellable,
                                                             &unlocked, &locked, error);
        });
        return {takePaths(unlocked), takePaths(locked)};
    }

    // The paths of the items so named, all unlocked.
    Paths find(const KeyringItem& item) {
        // Unlocking comes before the search, so that items of a locked collection can be used.
        // Without a collection the whole service is searched, not just the default one.
        unlockCollection(item.collection);
        const auto attributes = attributesOf(item);
        if (item.collection)
            return takePaths(call(secret_collection_search_for_dbus_paths_sync, collectionAt(*item.collection).get(),
                                  nullptr, attributes.get()));
        auto [found, locked] = searchService(attributes.get());
        // Each locked item is unlocked by itself and may prompt; one refusal fails the whole
        // search. These go behind the ones found unlocked, which read() therefore prefers.
        for (const auto& path : locked) {
            unlock(path);
            found.push_back(path);
        }
        return found;
    }

    // The paths of the items so named that can be used without unlocking, and whether some are locked.
    std::pair<Paths, bool> findUnlocked(const KeyringItem& item) {
        const auto attributes = attributesOf(item);
        if (item.collection) {
            require(std::ranges::count(collectionPaths(), *item.collection) > 0, KeyringError::noSuchCollection);
            const auto collection = collectionAt(*item.collection);
            // A locked collection is not searched: true then means that it may hold such an item,
            // not that it does.
            if (secret_collection_get_locked(collection.get()))
                return {{}, true};
            return {takePaths(call(secret_collection_search_for_dbus_paths_sync, collection.get(), nullptr,
                                   attributes.get())),
                    false};
        }
        auto [found, locked] = searchService(attributes.get());
        return {std::move(found), !locked.empty()};
    }

    void create(const KeyringItem& item, const std::string& label, std::string_view secret) {
        // libsecret updates an item with the same attributes instead of adding a second, so add()
        // has to search first.
        const bool stored = callToEnd(secret_service_store_sync, service_.get(), nullptr, attributesOf(item).get(),
                                      item.collection ? item.collection->c_str() : SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), valueOf(secret).get());
        require(stored, KeyringError::denied);
    }

    void replace(const std::string& path, std::string_view secret) {
        // Only the secret changes; the item keeps its label and attributes.
        const Owned<SecretItem> item(
            call(secret_item_new_for_dbus_path_sync, service_.get(), path.c_str(), SECRET_ITEM_NONE));
        require(callToEnd(secret_item_set_secret_sync, item.get(), valueOf(secret).get()), KeyringError::denied);
    }

    std::string read(const std::string& path) {
        const Value value(call(secret_service_get_secret_for_dbus_path_sync, service_.get(), path.c_str()));
        require(value != nullptr, KeyringError::denied);
        gsize length = 0;
        const char* bytes = secret_value_get(value.get(), &length);
        return {bytes, length};
    }

    void remove(const std::string& path) {
        require(callToEnd(secret_service_delete_item_dbus_path_sync, service_.get(), path.c_str()),
                KeyringError::denied);
    }

    // Spoken directly, so that a prompt that the service asks for is never shown: the item then stays.
    bool removeWithoutPrompt(const std::string& path) {
        try {
            const auto reply = ask(path.c_str(), "org.freedesktop.Secret.Item", "Delete", nullptr, "(o)");
            const char* prompt = nullptr;
            g_variant_get_child(reply.get(), 0, "&o", &prompt);
            // Delete answers with the path of a prompt, or with "/" when the item is already gone.
            // Any other path means that the service waits for a prompt, which nobody opens here.
            return std::string_view(prompt) == "/";
        } catch (const Error<KeyringError>& error) {
            // Locked since it was found.
            if (error.code() == KeyringError::denied)
                return false;
            throw;
        }
    }

private:
    struct Cancel {
        GCancellable* cancellable;
        void operator()() const { g_cancellable_cancel(cancellable); }
    };

    // For the functions whose last two parameters are a cancellable and an error.
    template <class Function, class... Args>
    std::invoke_result_t<Function, Args..., GCancellable*, GError**> call(Function function, Args... args) {
        GError* raw = nullptr;
        auto result = function(args..., cancellable_.get(), &raw);
        if (const Owned<GError, g_error_free> error(raw); error) {
            // Checked before the error is read, since a cancelled call also fails with an error
            // and would otherwise be reported as unavailable.
            throwIfCancelled(stop_);
            const bool refused = g_error_matches(raw, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                                 g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
            throw Error(refused ? KeyringError::denied : KeyringError::unavailable, raw->code, raw->message);
        }
        return result;
    }

    // For writes, whose outcome must be known. They may also prompt, and libsecret never returns from a prompt that
    // is cancelled.
    template <class Function, class... Args>
    bool callToEnd(Function function, Args... args) {
        return call([&](GCancellable*, GError** error) { return function(args..., nullptr, error); });
    }

    const char* busName() const { return g_dbus_proxy_get_name(G_DBUS_PROXY(service_.get())); }

    // The answer is checked against the type `reply`, and another type fails as unavailable, so
    // callers can take it apart without checking.
    Variant ask(const char* path, const char* interface, const char* method, GVariant* arguments, const char* reply) {
        return Variant(call(g_dbus_connection_call_sync, bus_.get(), busName(), path, interface, method, arguments,
                            G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1));
    }

    // Spoken directly, so that the prompt can be cancelled.
    void unlock(const std::string& path) {
        const gchar* paths[] = {path.c_str(), nullptr};
        const auto reply = ask(g_dbus_proxy_get_object_path(G_DBUS_PROXY(service_.get())),
                               "org.freedesktop.Secret.Service", "Unlock", g_variant_new("(^ao)", paths), "(aoo)");
        const Variant unlocked(g_variant_get_child_value(reply.get(), 0));
        const char* prompt = nullptr;
        g_variant_get_child(reply.get(), 1, "&o", &prompt);
        // Unlock returns the paths it could open at once and a prompt for the rest. A path in the
        // first list is enough and shows no prompt; an empty list with prompt "/" is denied.
        // Otherwise the user decides.
        require(g_variant_n_children(unlocked.get()) > 0 || (std::string_view(prompt) != "/" && userAccepts(prompt)),
                KeyringError::denied);
    }

    // Cancelling leaves the prompt on the screen: dismissing it from here crashes gnome-keyring 42.
    bool userAccepts(const char* prompt) {
        PromptAnswer answer;
        // Subscribed before the prompt is opened, so that a quick answer is not missed.
        const auto completion =
            g_dbus_connection_signal_subscribe(bus_.get(), busName(), promptInterface, "Completed", prompt, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, PromptAnswer::completed, &answer, nullptr);
        const auto watch = g_bus_watch_name_on_connection(bus_.get(), busName(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                          PromptAnswer::serviceVanished, &answer, nullptr);
        // Both subscriptions point at `answer` on the stack. Declared after it, this runs first on
        // every way out, exceptions included.
        const ScopeExit withdraw([&] {
            g_dbus_connection_signal_unsubscribe(bus_.get(), completion);
            g_bus_unwatch_name(watch);
        });
        ask(prompt, promptInterface, "Prompt", g_variant_new("(s)", ""), "()");
        context_.runUntil(answer.arrived, stop_);
        // A cancelled wait has no answer, and must not pass for a refusal.
        throwIfCancelled(stop_);
        return answer.accepted;
    }

    // The order of these members matters. The context comes first, so that the proxies are made
    // under it and released before it goes; the stop callback comes after the cancellable it uses,
    // so it is withdrawn before that is released.
    const PrivateMainContext context_;
    const std::stop_token stop_;
    const Owned<GCancellable> cancellable_{g_cancellable_new()};
    const std::stop_callback<Cancel> cancelOnStop_{stop_, Cancel{cancellable_.get()}};
    Owned<GDBusConnection> bus_;
    Owned<SecretService> service_;
};

} // namespace

std::vector<KeyringCollection> collections(const std::stop_token& stop) {
    Session session(stop);
    std::vector<KeyringCollection> found;
    for (const auto& path : session.collectionPaths()) {
        const Owned<gchar, g_free> label(secret_collection_get_label(session.collectionAt(path).get()));
        found.push_back({path, label ? label.get() : ""});
    }
    return found;
}

void unlock(const std::optional<std::string>& collection, const std::stop_token& stop) {
    Session(stop).unlockCollection(collection);
}

void add(const KeyringItem& item, const std::string& label, std::string_view secret, const std::stop_token& stop) {
    Session session(stop);
    // find() unlocks first, so a match in a locked collection counts as a duplicate too.
    require(session.find(item).empty(), KeyringError::duplicate);
    session.create(item, label, secret);
}

void store(const KeyringItem& item, const std::string& label, std::string_view secret, const std::stop_token& stop) {
    Session session(stop);
    const auto existing = session.find(item);
    if (existing.empty())
        session.create(item, label, secret);
    // More than one item can match, and all of them get the secret. `label` is used only for a new
    // item.
    for (const auto& path : existing)
        session.replace(path, secret);
}

std::optional<std::string> read(const KeyringItem& item, const std::stop_token& stop) {
    Session session(stop);
    const auto found = session.find(item);
    return found.empty() ? std::nullopt : std::optional(session.read(found.front()));
}

bool remove(const KeyringItem& item, const std::stop_token& stop) {
    Session session(stop);
    const auto found = session.find(item);
    for (const auto& path : found)
        session.remove(path);
    return !found.empty();
}

// Gives nothing when an item was kept or a locked part may hold one, true when all that were found
// are removed, and false when there was none.
std::optional<bool> removeIfUnlocked(const KeyringItem& item, const std::stop_token& stop) {
    Session session(stop);
    auto [found, someLocked] = session.findUnlocked(item);
    bool kept = someLocked;
    // The removal stands left of ||, so that each item is tried even after one was kept. With the
    // first kept and the second removed, `kept` stays true.
    for (const auto& path : found)
        kept = !session.removeWithoutPrompt(path) || kept;
    return kept ? std::nullopt : std::optional(!found.empty());
}

std::size_t count(const KeyringItem& item, const std::stop_token& stop) {
    // Counting unlocks as reading does, so it may prompt.
    return Session(stop).find(item).size();
}

} // namespace orvane::keyring
