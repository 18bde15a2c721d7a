/*
 * Decides what opening the model picker does and fetches the provider's list page by page.
 * onOpen() makes no request itself; fetch() does the blocking work, with either the typed key or a
 * stored one read under a lease. Both pass the draft through probe() before a stored key is
 * checked, because a model may not have been chosen yet.
 */
#include "local/providers/NativeModelCatalog.h"

#include "base/Task.h"
#include "core/providers/ProviderModelCatalog.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/summary/SummaryTransport.h"

#include <set>

namespace orvane::NativeModelCatalog {

namespace {

constexpr std::string_view placeholderModel = "model-list";
// A list fetched 299 seconds ago is shown again; at 300 it is fetched anew.
constexpr Duration freshness = 300s;
constexpr std::size_t maximumPages = 24;
constexpr std::size_t maximumModels = 5000;

std::vector<ModelItemPreset> fetchPages(const ProviderModelCatalog& catalog, std::string_view secret,
                                        const SummaryTransport& transport, const std::stop_token& stop) {
    std::vector<ModelItemPreset> models;
    std::set<std::string> seenModels;
    std::set<std::optional<std::string>> usedCursors;
    std::optional<std::string> cursor;
    do {
        // The first page counts under the empty cursor, so 24 requests are allowed and a 25th
        // fails. A cursor seen before fails as well, which ends a server's endless loop.
        require(usedCursors.size() < maximumPages && usedCursors.insert(cursor).second, SummaryError::invalidResponse);
        const auto body = transport.fetchModelList(catalog.request(secret, cursor), stop);
        throwIfCancelled(stop);
        auto page = catalog.decode(body);
        for (auto& model : page.models)
            if (seenModels.insert(model.modelID).second)
                models.push_back(std::move(model));
        // Checked after each page and on distinct models: exactly 5000 pass, one more discards the
        // whole list.
        require(models.size() <= maximumModels, SummaryError::responseTooLarge);
        cursor = std::move(page.next);
    } while (cursor);
    return models;
}

} // namespace

OnOpen onOpen(const ProviderDraft& draft, std::optional<Duration> sinceLastFetch,
              const std::function<bool(const CredentialReference&)>& isLocated) {
    const auto catalog = outcomeOf([&] { return ProviderModelCatalog(draft.fields); });
    if (!catalog)
        return OnOpen::unfetchable;
    const auto& key = draft.storedCredential();
    // With neither a stored nor a typed key, the picker depends on whether the catalog accepts an
    // empty one.
    if (!key && draft.credentialEdit.keeps())
        return catalog->accepts("") ? OnOpen::refreshOnly : OnOpen::unfetchable;

    const auto& typed = draft.credentialEdit.secret();
    // A stored key takes precedence over typed text, and must be both readable and allowed for
    // this endpoint.
    const bool hasKey = key ? isLocated(*key) && key->allows(probe(draft).fields, catalog->endpoint())
                            : !typed.empty() && catalog->accepts(typed);
    if (!hasKey)
        return OnOpen::unfetchable;
    return sinceLastFetch && *sinceLastFetch < freshness ? OnOpen::showRecent : OnOpen::fetchNow;
}

std::vector<ModelItemPreset> fetch(const ProviderDraft& draft, ProviderSettingsStore& store,
                                   const SummaryTransport& transport, const std::stop_token& stop) {
    throwIfCancelled(stop);
    const ProviderModelCatalog catalog(draft.fields);
    // A key about to be removed is not used for one last request.
    require(draft.credentialEdit.kind() != CredentialEdit::Kind::remove, SummaryError::unauthorized);
    if (!draft.storedCredential())
        return fetchPages(catalog, draft.credentialEdit.secret(), transport, stop);
    // The lease is a local so that it outlives the paging below, and the key cannot be deleted
    // meanwhile.
    const auto lease = store.leaseForConnectionTest(probe(draft), catalog.endpoint(), stop);
    return fetchPages(catalog, store.read(lease, catalog.endpoint(), stop), transport, stop);
}

ProviderDraft probe(ProviderDraft draft) {
    // Only empty fields are filled, and only in the copy, so a chosen model stays as it is.
    if (draft.fields.model.empty())
        draft.fields.model = placeholderModel;
    if (draft.fields.purpose == ProviderPurpose::realtime && draft.fields.realtimeModel.empty())
        draft.fields.realtimeModel = placeholderModel;
    return draft;
}

} // namespace orvane::NativeModelCatalog
