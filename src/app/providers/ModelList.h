#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "core/providers/ProviderPresets.h"

namespace orvane {

// What the model picker offers for the draft being edited: the built-in models, or the provider's own list, which it
// keeps until the draft names another service or key.
class ModelList : public Observable {
public:
    ModelList(const AppContext& context, const ProviderSettingsController& settings);

    bool isOpen() const { return state_.isOpen; }
    // Fetches when there is a key and no recent list.
    void open(std::vector<ModelItemPreset> presets);
    void close();
    // Also forgets the provider's list.
    void reset();

    // Where the list comes from; nothing while the draft has no valid address.
    std::optional<std::string> endpoint() const;
    bool canRefresh() const { return state_.canRefresh; }
    bool isFetching() const { return state_.isFetching; }
    // The provider settings are being read or saved, so that nothing can be fetched yet.
    bool settingsBusy() const;
    void fetch();
    void cancelFetch();
    const std::optional<std::string>& issue() const { return state_.issue; }

    bool hasFetched() const { return !state_.fetched.empty(); }
    bool showsPresets() const { return !hasFetched() || state_.viewingPresets; }
    void switchSource();

    const std::string& query() const { return state_.query; }
    void setQuery(std::string query) { set(state_.query, std::move(query)); }
    // Whether the list mixes purposes, so that showAll() makes a difference.
    bool offersFilter() const;
    bool showAll() const { return state_.showAll; }
    void setShowAll(bool showAll) { set(state_.showAll, showAll); }
    std::vector<ModelItemPreset> matches() const;

private:
    struct State {
        bool isOpen = false;
        bool canRefresh = false;
        bool isFetching = false;
        bool viewingPresets = false;
        bool showAll = false;
        std::string query;
        std::optional<std::string> issue;
        std::vector<ModelItemPreset> presets;
        std::vector<ModelItemPreset> fetched;
        std::optional<Instant> lastFetch;
        // The draft that the picker was opened for.
        std::optional<ProviderDraft> subject;
    };

    void resetIfSubjectChanged();
    Task<> load(ProviderDraft draft, std::shared_ptr<ProviderSettingsStore> store);
    void adopt(std::vector<ModelItemPreset> models);

    const AppContext context_;
    const ProviderSettingsController& settings_;
    State state_;
    Job<> job_;
};

} // namespace orvane
