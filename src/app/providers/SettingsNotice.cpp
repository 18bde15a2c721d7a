/*
 * Turns outcomes and exceptions of the provider settings into the text shown to the user. Each
 * failure function tests specific causes first and returns at the first match, so the order of the
 * tests decides the message when several apply. What remains gets a general text.
 */
#include "app/providers/SettingsNotice.h"

#include "app/FailureCause.h"
#include "core/providers/ProviderDestination.h"
#include "core/summary/SummaryError.h"
#include "local/providers/CredentialStore.h"
#include "local/providers/ProviderStoreError.h"

namespace orvane {

std::string SettingsNotice::message() const {
    switch (kind) {
    case Kind::failure:
        break;
    case Kind::saved:
        return "配置已保存";
    case Kind::savedWithCleanup:
        return "配置已保存，凭据清理待处理";
    case Kind::cleanupPending:
        return "凭据清理待处理";
    case Kind::cleanupComplete:
        return "凭据清理完成";
    case Kind::backendLocated:
        return "凭据来源已保存";
    }
    // Only a failure leaves the switch by break; the other kinds have fixed texts and ignore
    // failureText.
    return failureText;
}

std::string saveFailureLabel(const std::exception& error) {
    if (isOutOfSpace(error))
        return "磁盘空间不足，草稿已保留";
    if (errorCode<ProviderConfigurationError>(error))
        return "地址、模型或凭据绑定无效，草稿已保留";
    // Unlike the other failures, this one asks the user to give up the draft, because the
    // configuration it was based on has been updated since.
    if (isError(error, ProviderStoreError::conflict))
        return "配置已更新，请取消草稿并重新打开设置";
    if (isError(error, ProviderStoreError::invalidCredential))
        return "凭据格式或引用无效，草稿已保留";
    const auto cause = causeOf(error);
    if (cause && cause->kind == Cause::keyringLocked)
        return "系统钥匙串未允许保存，草稿已保留";
    if (cause && cause->kind == Cause::keyringAbsent)
        return "系统钥匙串不可用，草稿已保留";
    return withLibraryCause("保存未完成，草稿已保留", error);
}

std::string loadFailureLabel(const std::exception& error) {
    return withLibraryCause("设置无法读取，本地文件未修改", error);
}

std::string cleanupFailureLabel(const std::exception& error) {
    constexpr std::string_view failure = "凭据清理未完成，已保存配置未修改";
    const auto cause = causeOf(error);
    if (cause && cause->kind == Cause::keyringLocked)
        return std::string(failure) + "，系统钥匙串未解锁";
    // The cause is appended to the common sentence, so the message still says first that the saved
    // configuration is unchanged.
    if (cause && cause->kind == Cause::keyringAbsent)
        return std::string(failure) + "，系统钥匙串不可用";
    return withLibraryCause(std::string(failure), error);
}

std::string modelListFailureLabel(const std::exception& error) {
    // Tested first, since advice about the address or the key's permissions would not help while
    // the keyring is locked or absent.
    if (const auto cause = causeOf(error); cause && isOneOf(cause->kind, Cause::keyringLocked, Cause::keyringAbsent))
        return causeText(*cause, {}) + "。";
    // Holds no code when the error is of another type; the comparisons below then fail and the
    // general advice is returned, unless the credential itself was invalid.
    const auto code = errorCode<SummaryError>(error);
    if (isOneOf(code, SummaryError::unauthorized, SummaryError::forbidden) ||
        isError(error, ProviderStoreError::invalidCredential))
        return "请检查此服务地址的 API Key 和模型列表权限。";
    if (code == SummaryError::timedOut)
        return "获取超时，请检查网络或稍后再试。";
    if (code == SummaryError::rateLimited)
        return "请求过于频繁，请稍后再试。";
    return "无法获取列表。请检查地址，或手动输入模型 ID。";
}

} // namespace orvane
