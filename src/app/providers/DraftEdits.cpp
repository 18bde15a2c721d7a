/*
 * Changes the draft fields that depend on each other in one step, so that no value of the former
 * provider is left beside the new one. Presets replace the address, model and credential edit. The
 * two switches, to a managed origin and to on-device recognition, first cancel the draft and then
 * set their own fields.
 */
#include "app/providers/DraftEdits.h"

#include "core/providers/ProviderHosts.h"

namespace orvane::draftEdits {

namespace {

// An empty region falls back to the first entry of the region list, so a workspace can be set
// before a region was picked.
std::string regionOrDefault(const ProviderFields& fields) {
    return fields.region.empty() ? std::string(providerHosts::alibabaRegions.front().id) : fields.region;
}

void useAddress(ProviderFields& fields, const std::string& http) {
    fields.http = http;
    fields.websocket = fields.region = fields.workspace = fields.realtimeModel = "";
}

} // namespace

void setRegion(ProviderDraft& draft, const std::string& region) {
    draft.fields.setAlibabaSpeech(region, draft.fields.workspace);
}

void setWorkspace(ProviderDraft& draft, const std::string& workspace) {
    draft.fields.setAlibabaSpeech(regionOrDefault(draft.fields), workspace);
}

void applyPreset(ProviderDraft& draft, const LLMProviderPreset& preset) {
    useAddress(draft.fields, preset.defaultHttp);
    draft.fields.model = preset.defaultModel;
    draft.fields.summaryProfile = preset.defaultProfile;
    // A key edit pending for the former provider must not be saved with the new address.
    draft.credentialEdit = CredentialEdit::keep();
}

void applyPreset(ProviderDraft& draft, const ASRProviderPreset& preset) {
    auto& fields = draft.fields;
    // Cleared first, so that only the branch below sets it: leaving the gemini preset for another
    // one drops PostAPI::gemini. The mode is not restored.
    fields.postAPI.reset();
    if (preset.id == "gemini") {
        fields.postAPI = PostAPI::gemini;
        fields.mode = TranscriptionMode::postRecording;
    }
    if (preset.isAlibaba) {
        fields.setAlibabaSpeech(regionOrDefault(fields), "");
        fields.realtimeModel = ProviderFields::defaultRealtimeModel;
    } else {
        useAddress(fields, preset.defaultHttp);
    }
    fields.model = preset.defaultModel;
    draft.credentialEdit = CredentialEdit::keep();
}

bool hasCloudEdits(const ProviderDraft& draft) {
    if (draft.fields.usesLocalASR())
        return false;
    const auto& saved = draft.base.fields();
    // Works on a copy in which the five on-device and managed fields are set back to their saved
    // values, so what is still dirty was edited elsewhere. A changed realtimeLocale alone gives
    // false; a changed http as well gives true.
    auto cloud = draft;
    cloud.fields.realtimeEngine = saved.realtimeEngine;
    cloud.fields.realtimeLocale = saved.realtimeLocale;
    cloud.fields.xASRModel = saved.xASRModel;
    cloud.fields.localPost = saved.localPost;
    cloud.fields.managedOrigin = saved.managedOrigin;
    return cloud.isDirty();
}

void selectManagedOrigin(ProviderDraft& draft, const std::optional<std::string>& origin) {
    draft.cancel();
    draft.fields.localPost.reset();
    draft.fields.managedOrigin = origin;
}

void useLocalASR(ProviderDraft& draft, const std::string& locale, const std::optional<LocalPostModel>& post) {
    // Copied before cancel(), so that the locale and model picked in this draft can be put back
    // after it.
    const auto edited = draft.fields;
    draft.cancel();
    auto& fields = draft.fields;
    if (fields.purpose == ProviderPurpose::realtime) {
        fields.realtimeEngine = RealtimeEngineKind::systemSpeech;
        fields.realtimeLocale = edited.realtimeLocale.value_or(locale);
        fields.xASRModel = edited.xASRModel;
    } else {
        fields.managedOrigin.reset();
        // The argument wins, then the model the draft holds after cancel(), then a new one. With
        // neither present and locale "zh-CN", the result is {"zh-CN", nullopt}.
        fields.localPost = post.value_or(fields.localPost.value_or(LocalPostModel{locale, std::nullopt}));
    }
}

} // namespace orvane::draftEdits
