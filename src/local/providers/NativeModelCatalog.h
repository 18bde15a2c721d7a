#pragma once

#include "base/Clock.h"
#include "core/providers/ProviderDraft.h"
#include "core/providers/ProviderPresets.h"

#include <functional>
#include <stop_token>

namespace orvane {

class ProviderSettingsStore;
class SummaryTransport;

// The provider's own list of models, for the draft being edited.
namespace NativeModelCatalog {

// What opening the model picker does. `refreshOnly` is a server on this computer without a key: it is asked only
// when the user says so.
ORVANE_ENUM(OnOpen, fetchNow, showRecent, refreshOnly, unfetchable);

// `sinceLastFetch` is absent before the first success. `isLocated` says whether a saved key can be read.
OnOpen onOpen(const ProviderDraft& draft, std::optional<Duration> sinceLastFetch,
              const std::function<bool(const CredentialReference&)>& isLocated);

// Every page, each model once, in the order received. Blocks. Fails whole, with SummaryError or the error of the
// store or of reading a page.
std::vector<ModelItemPreset> fetch(const ProviderDraft& draft, ProviderSettingsStore& store,
                                   const SummaryTransport& transport, const std::stop_token& stop = {});

// A copy that can pass validation although no model has been chosen yet.
ProviderDraft probe(ProviderDraft draft);

} // namespace NativeModelCatalog

} // namespace orvane
