#pragma once

#include "app/providers/ProviderSettingsController.h"

// The wording of the provider settings.
namespace orvane {

std::string_view purposeWord(ProviderPurpose purpose);

// Which model serves `purpose`, in a few words.
std::string modelLabel(const ProviderSettingsController& settings, ProviderPurpose purpose,
                       const std::function<bool(XASRModel)>& isInstalled);

// The placeholder of the key field: which key the draft uses while none is typed.
std::string_view secretPrompt(const ProviderDraft& draft, const SavedProviders& saved);

} // namespace orvane
