/*
 * Keeps the state of the model picker and fetches the provider's own list. open() records the
 * draft as the subject, decides whether a list can be fetched, and may start fetch(); load() runs
 * the request on its own thread and adopt() stores the result. Changes in the settings go through
 * resetIfSubjectChanged(), which drops everything once the draft names another service or key.
 */
#include "app/providers/ModelList.h"

#include "core/providers/ModelFilter.h"
#include "core/providers/ProviderModelCatalog.h"
#include "local/providers/NativeModelCatalog.h"
#include "local/summary/SummaryTransport.h"

namespace orvane {
namespace {

// What decides which list is fetched, and with which key.
auto listIdentity(const ProviderDraft& draft) {
    // The model is left out, so picking one keeps the list. The tuple holds references, so compare
    // it only while both drafts are alive.
    const ProviderFields& fields = draft.fields;
    return std::tie(fields.purpose, fields.http, fields.websocket, fields.postAPI, fields.workspace, fields.region,
                    draft.credentialEdit, draft.base.credential());
}

std::optional<ProviderModelCatalog> catalogOf(const ProviderDraft* draft) {
    if (!draft)
        return std::nullopt;
    // The constructor throws for fields that make no valid catalog, and outcomeOf() turns that
    // into an empty result.
    const auto catalog = outcomeOf([&] { return ProviderModelCatalog(draft->fields); });
    return catalog ? std::optional(*catalog) : std::nullopt;
}

} // namespace

ModelList::ModelList(const AppContext& context, const ProviderSettingsController& settings)
    : context_(context), settings_(settings) {
    settings.onChange(this, [this] {
        resetIfSubjectChanged();
        if (state_.isOpen)
            notify();
    });
}

bool ModelList::settingsBusy() const {
    return settings_.providers().isBusy();
}

void ModelList::open(std::vector<ModelItemPreset> presets) {
    using NativeModelCatalog::OnOpen;
    resetIfSubjectChanged();
    const ProviderDraft* draft = settings_.currentDraft();
    if (!draft)
        return;
    // Stays empty when nothing has been fetched yet. adopt() takes its time from the same clock.
    const auto age = state_.lastFetch.transform([this](Instant at) { return context_.executor->clock().now() - at; });
    const OnOpen onOpen = NativeModelCatalog::onOpen(
        *draft, age, [this](const CredentialReference& key) { return settings_.providers().saved().isLocated(key); });
    // Must come before the assignments below, because reset() replaces the whole state, the
    // subject included.
    if (onOpen == OnOpen::unfetchable)
        reset();
    state_.subject = *draft;
    state_.presets = std::move(presets);
    state_.canRefresh = onOpen != OnOpen::unfetchable;
    state_.viewingPresets = false;
    state_.issue.reset();
    set(state_.isOpen, true);
    // Comes last, since fetch() returns at once unless canRefresh is set and compares the draft
    // with the subject.
    if (onOpen == OnOpen::fetchNow)
        fetch();
}

void ModelList::close() {
    // The fetched list and its time survive closing, so the next open() can judge by age whether
    // to fetch again.
    cancelFetch();
    setQuery({});
    set(state_.isOpen, false);
}

void ModelList::reset() {
    job_.cancel();
    // This clears isOpen too, so a change of service or key closes an open picker.
    state_ = {};
    notify();
}

void ModelList::resetIfSubjectChanged() {
    const ProviderDraft* draft = settings_.currentDraft();
    if (state_.subject && (!draft || listIdentity(*draft) != listIdentity(*state_.subject)))
        reset();
}

std::optional<std::string> ModelList::endpoint() const {
    return catalogOf(settings_.currentDraft()).transform(&ProviderModelCatalog::endpoint);
}

void ModelList::fetch() {
    // A reset here clears canRefresh, so the next check returns. Past that check there is a
    // subject and hence a current draft, which the dereference below relies on.
    resetIfSubjectChanged();
    if (state_.isFetching || !state_.canRefresh)
        return;
    auto store = settings_.providers().postProviderStore();
    if (!store)
        return set(state_.issue, "设置尚未就绪，请稍后刷新。");
    state_.issue.reset();
    set(state_.isFetching, true);
    job_ = spawnLogged(context_.executor, load(*settings_.currentDraft(), std::move(store)));
}

void ModelList::cancelFetch() {
    job_.cancel();
    set(state_.isFetching, false);
}

Task<> ModelList::load(ProviderDraft draft, std::shared_ptr<ProviderSettingsStore> store) {
    const SummaryTransport transport(context_.services.network);
    auto models = co_await attempt(runOnOwnThread(
        [&](std::stop_token stop) { return NativeModelCatalog::fetch(draft, *store, transport, stop); }));
    // Must precede the line that clears isFetching: cancelFetch() has already cleared it, and a
    // newer fetch may have set it again.
    throwIfCancelled(co_await currentStopToken());
    set(state_.isFetching, false);
    // Compares the drafts themselves, not listIdentity(), and drops the result silently when they
    // differ.
    if (!settings_.currentDraft() || *settings_.currentDraft() != draft)
        co_return;
    if (!models)
        state_.issue = modelListFailureLabel(exceptionOf(models.error()));
    else if (models->empty())
        state_.issue = "服务商未返回模型，可手动输入模型 ID。";
    else
        adopt(std::move(*models));
}

void ModelList::adopt(std::vector<ModelItemPreset> models) {
    state_.fetched = std::move(models);
    state_.lastFetch = context_.executor->clock().now();
    state_.viewingPresets = false;
    // With no query, an empty result means that the purpose filter hid the whole list. If 12
    // models arrive and none passes, showAll is set and all 12 appear. The fields above must be
    // set first, because matches() reads them.
    if (state_.query.empty() && matches().empty())
        state_.showAll = true;
}

void ModelList::switchSource() {
    // A fetch that finished later would switch the view back to the provider's list through
    // adopt().
    cancelFetch();
    state_.query.clear();
    state_.issue.reset();
    set(state_.viewingPresets, !state_.viewingPresets);
}

bool ModelList::offersFilter() const {
    const auto catalog = catalogOf(settings_.currentDraft());
    return !showsPresets() && catalog && catalog->needsPurposeFilter();
}

std::vector<ModelItemPreset> ModelList::matches() const {
    // A purpose is passed only while the provider's own list is shown, needs the filter, and
    // showAll is off.
    return filterModels(showsPresets() ? state_.presets : state_.fetched, state_.query,
                        offersFilter() && !state_.showAll ? purposeOf(settings_.page()) : std::nullopt);
}

} // namespace orvane
