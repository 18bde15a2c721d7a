#pragma once

#include "core/providers/CredentialBackendTarget.h"
#include "core/providers/ProviderConfiguration.h"
#include "platform/files/FileDescriptor.h"

#include <memory>

namespace orvane {

// The right to read one key, and the configuration that the work began with. The key is not deleted while any copy
// lives, so keep one for exactly as long as the key is in use.
class CredentialLease {
public:
    const ProviderConfiguration& configuration() const { return configuration_; }
    const CredentialReference& credential() const { return *configuration_.credential(); }
    const CredentialBackendTarget& target() const { return target_; }

private:
    friend class ProviderSettingsStore;

    CredentialLease(ProviderConfiguration configuration, CredentialBackendTarget target, FileDescriptor lock,
                    Uuid owner)
        : configuration_(std::move(configuration)),
          target_(std::move(target)),
          lock_(std::make_shared<FileDescriptor>(std::move(lock))),
          owner_(owner) {}

    ProviderConfiguration configuration_;
    CredentialBackendTarget target_;
    std::shared_ptr<const FileDescriptor> lock_;
    Uuid owner_;
};

} // namespace orvane
