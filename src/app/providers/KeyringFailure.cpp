/*
 * Recognises a locked and an unavailable keyring in the errors of both the credential store and
 * the backend target; other errors give nothing, so the caller must word them itself.
 */
#include "app/providers/KeyringFailure.h"

#include "base/Error.h"
#include "core/providers/CredentialBackendTarget.h"
#include "local/providers/CredentialStore.h"

namespace orvane {

std::optional<std::string_view> keyringFailureCause(const std::exception& error) {
    if (isError(error, NativeCredentialError::denied) || isError(error, CredentialBackendError::locked))
        return "系统钥匙串未解锁，未能读取 API Key";
    if (isError(error, NativeCredentialError::unavailable) || isError(error, CredentialBackendError::unavailable))
        return "系统钥匙串不可用，未能读取 API Key";
    return std::nullopt;
}

} // namespace orvane
