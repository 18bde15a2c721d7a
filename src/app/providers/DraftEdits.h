#pragma once

#include "core/providers/ProviderDraft.h"
#include "core/providers/ProviderPresets.h"

// The edits that change several members of a draft together. Pass them through ProviderSettingsController::update().
namespace orvane::draftEdits {

void setRegion(ProviderDraft& draft, const std::string& region);
void setWorkspace(ProviderDraft& draft, const std::string& workspace);
void applyPreset(ProviderDraft& draft, const LLMProviderPreset& preset);
void applyPreset(ProviderDraft& draft, const ASRProviderPreset& preset);

// Whether the two switches below would lose anything that was typed.
bool hasCloudEdits(const ProviderDraft& draft);
// Without an origin, back to the user's own provider.
void selectManagedOrigin(ProviderDraft& draft, const std::optional<std::string>& origin);
// `locale` is used where none has been chosen yet.
void useLocalASR(ProviderDraft& draft, const std::string& locale, const std::optional<LocalPostModel>& post);

} // namespace orvane::draftEdits
