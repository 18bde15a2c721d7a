/*
 * Words which model serves a purpose and which key a draft would use. The functions read the saved
 * providers and the draft and change nothing. Both modelLabel and secretPrompt return at the first
 * case that fits, so the order of their tests is part of the result.
 */
#include "ui/providers/ProviderTexts.h"

#include "core/live/SystemSpeechLocale.h"

namespace orvane {
namespace {

std::string localModelLabel(const ProviderFields& fields, const std::function<bool(XASRModel)>& isInstalled) {
    const auto& post = fields.localPost;
    // The model of the local post choice comes first. If that choice is missing or names no model,
    // xASRModel is taken, and with neither the label falls through to the system recognizer.
    if (const auto model = post && post->model ? post->model : fields.xASRModel)
        return fmt::format("{}{}", displayName(*model), isInstalled(*model) ? "" : " · 未安装");
    const auto locale = post ? post->locale : fields.realtimeLocale.value_or(std::string(SystemSpeechLocale::fallback));
    return fmt::format("{} · {}", systemRecognizerName, SystemSpeechLocale::displayName(locale));
}

} // namespace

std::string_view purposeWord(ProviderPurpose purpose) {
    return purpose == ProviderPurpose::summary ? "语言模型" : rawValue(pageOf(purpose));
}

std::string modelLabel(const ProviderSettingsController& settings, ProviderPurpose purpose,
                       const std::function<bool(XASRModel)>& isInstalled) {
    const SavedProviders& saved = settings.providers().saved();
    const ProviderFields& fields = saved[purpose].fields();
    // Comes first because the fields below do not describe a managed origin, nor providers that
    // are not ready.
    if (!saved.ready || fields.managedOrigin)
        return settings.status(purpose);
    if (saved[purpose].allowsInitialLocalPost())
        return "未设默认模型 · 可在本机转写";
    if (fields.usesLocalASR())
        return localModelLabel(fields, isInstalled);
    if (saved.credentialLocated(purpose))
        return "云端 · " + (purpose == ProviderPurpose::realtime ? fields.realtimeModel : fields.model);
    return settings.status(purpose);
}

std::string_view secretPrompt(const ProviderDraft& draft, const SavedProviders& saved) {
    const ProviderFields& fields = draft.fields;
    const auto& key = draft.storedCredential();
    // A stored key counts only if it allows the endpoint that the draft has now, websocket for
    // realtime and http otherwise. Once the draft points to one it does not allow, the prompt asks
    // for a key.
    if (key && key->allows(fields, fields.purpose == ProviderPurpose::realtime ? fields.websocket : fields.http)) {
        if (!draft.credentialEdit.keeps())
            return "复用已保存的密钥";
        if (saved.keyringUnavailable)
            return "系统钥匙串不可用，未能读取 API Key";
        if (saved.credentialLocated(fields.purpose))
            return "已保存，留空保留";
    }
    return "输入你的 API Key";
}

} // namespace orvane
