/*
 * Answers questions about a snapshot of the provider settings: which keys can be used, what a
 * draft lacks, how a recording will be transcribed. Nearly everything about keys rests on
 * credentialLocated(), which is true only for a key that exists and is not listed in `unlocated`.
 * Nothing here reads the keyring or changes the snapshot.
 */
#include "app/providers/SavedProviders.h"

#include "base/Ascii.h"
#include "core/live/SystemSpeechLocale.h"
#include "core/providers/ProviderEndpoints.h"

namespace orvane {

namespace {

bool hasUsableKey(const SavedProviders& saved, const ProviderDraft& draft) {
    const auto& edit = draft.credentialEdit;
    switch (edit.kind()) {
    case CredentialEdit::Kind::replace:
        return isValidSecret(edit.secret());
    case CredentialEdit::Kind::reuse:
        // The chosen key must still be among those offered for the draft as it is now; a later
        // change of service or of the saved keys can rule it out.
        return std::ranges::any_of(saved.reusableKeys(draft),
                                   [&](ProviderPurpose other) { return saved[other].credential() == edit.reused(); });
    case CredentialEdit::Kind::keep:
        // Keeping the saved key is not enough by itself: it must also allow the service the draft
        // now names, and its place must be known.
        return draft.base.credential() && draft.base.credential()->allowsService(draft.fields) &&
               saved.credentialLocated(draft.fields.purpose);
    case CredentialEdit::Kind::remove:
        break;
    }
    return false;
}

} // namespace

SavedProviders::SavedProviders() {
    // Every purpose gets an entry, so that operator[], which uses at(), does not throw before the
    // settings are loaded.
    for (const auto purpose : allCases<ProviderPurpose>())
        configurations.emplace(purpose, ProviderConfiguration(ProviderFields(purpose), 0));
}

ModelCapabilities SavedProviders::capabilities() const {
    if (!ready)
        return {};
    std::set<Uuid> unavailable;
    for (const auto& key : unlocated)
        unavailable.insert(key.id);
    return {configurations, unavailable};
}

bool SavedProviders::credentialLocated(ProviderPurpose purpose) const {
    const auto& key = (*this)[purpose].credential();
    // A true result also guarantees that the purpose has a credential, and callers dereference it
    // on that basis.
    return key && std::ranges::count(unlocated, key->id, &UnlocatedCredential::id) == 0;
}

bool SavedProviders::isLocated(const CredentialReference& key) const {
    return std::ranges::any_of(configurations, [&](const auto& entry) {
        return entry.second.credential() == key && credentialLocated(entry.first);
    });
}

std::string SavedProviders::status(ProviderPurpose purpose, const std::optional<std::string>& tested) const {
    const auto& configuration = (*this)[purpose];
    if (!ready)
        return "正在读取";
    if (configuration.fields().usesLocalASR())
        return "本机 · 音频不发送";
    if (configuration.fields().managedOrigin)
        return "Orvane 托管 · Gemini";
    if (!configuration.credential())
        return "未配置";
    // Comes after the configurations that answer without a key and before the test label: a key
    // that passed its test still shows the keyring as unavailable.
    if (keyringUnavailable)
        return "系统钥匙串不可用";
    return credentialLocated(purpose) ? tested.value_or("已配置 · 未测试") : "凭据来源待定位";
}

std::vector<ProviderPurpose> SavedProviders::reusableKeys(const ProviderDraft& draft) const {
    std::vector<ProviderPurpose> purposes;
    std::set<Uuid> listed;
    for (const auto& [purpose, configuration] : configurations) {
        const auto& key = configuration.credential();
        // The order matters: credentialLocated() must hold before `key` is dereferenced, and the
        // insert comes last so that only a key that passed the other tests counts as listed. If
        // two other purposes share one key id, only the first in map order is returned.
        if (purpose != draft.fields.purpose && credentialLocated(purpose) && key != draft.base.credential() &&
            key->allowsService(draft.fields) && listed.insert(key->id).second)
            purposes.push_back(purpose);
    }
    return purposes;
}

std::optional<std::string> SavedProviders::draftIssue(const ProviderDraft& draft) const {
    if (!draft.fields.isValid())
        return "请填写有效的模型名称和服务地址";
    if (!draft.fields.needsKey())
        return std::nullopt;
    if (!endpoints::service(draft.fields))
        return ascii::lowercased(draft.fields.http).starts_with("http://") ? "远程服务地址必须使用 HTTPS"
                                                                           : "服务地址与所选协议不匹配";
    if (!hasUsableKey(*this, draft))
        return "请填写适用于当前服务的 API Key";
    return std::nullopt;
}

CaptureTranscription SavedProviders::captureTranscription() const {
    const auto mode = capabilities().effectiveMode(recordingMode);
    if (mode != RecordingMode::realtime)
        return mode == RecordingMode::postRecording ? CaptureTranscription::post : CaptureTranscription::audioOnly;
    return (*this)[ProviderPurpose::realtime].fields().usesLocalASR() ? CaptureTranscription::local
                                                                      : CaptureTranscription::cloud;
}

bool SavedProviders::cloudRealtimeAvailable() const {
    const auto& live = (*this)[ProviderPurpose::realtime];
    auto fields = live.fields();
    // Set on a copy, to ask whether the saved key would serve the cloud engine even while the
    // on-device one is configured.
    fields.realtimeEngine = RealtimeEngineKind::alibabaCloud;
    return ready && credentialLocated(ProviderPurpose::realtime) && live.credential()->allowsService(fields);
}

std::optional<LocalPostModel> SavedProviders::initialLocalPost() const {
    if (!ready || !(*this)[ProviderPurpose::transcription].allowsInitialLocalPost())
        return std::nullopt;
    // The language and model come from the realtime configuration, with the fallback locale when
    // it names none.
    const auto& live = (*this)[ProviderPurpose::realtime].fields();
    return LocalPostModel{live.realtimeLocale.value_or(std::string(SystemSpeechLocale::fallback)), live.xASRModel};
}

} // namespace orvane
