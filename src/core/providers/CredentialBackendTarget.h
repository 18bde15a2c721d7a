#pragma once

#include "base/JsonFields.h"
#include "base/Uuid.h"
#include "core/providers/ProviderFields.h"

#include <variant>

namespace orvane {

ORVANE_ENUM(CredentialBackendError, invalidTarget, unlocated, unavailable, locked, identityChanged, noMatch, ambiguous,
            conflict);

// A keyring collection that the user pointed at. Malformed values are CredentialBackendError::invalidTarget.
class FileKeychainLocator {
public:
    FileKeychainLocator(std::string path, std::uint64_t device, std::uint64_t inode);
    // A collection is known by its object path alone; the stored form also wants a non-zero inode.
    static FileKeychainLocator ofCollection(std::string path) { return {std::move(path), 0, 1}; }

    const std::string& path() const { return path_; }

    Json toJson() const;
    static FileKeychainLocator fromJson(const Json& json);
    bool operator==(const FileKeychainLocator&) const = default;

private:
    std::string path_;
    std::uint64_t device_;
    std::uint64_t inode_;
};

// The default collection, where our items carry this access group. A malformed group is invalidTarget.
class DataProtectionKeychainLocator {
public:
    explicit DataProtectionKeychainLocator(std::string accessGroup);

    const std::string& accessGroup() const { return accessGroup_; }

    Json toJson() const;
    static DataProtectionKeychainLocator fromJson(const Json& json);
    bool operator==(const DataProtectionKeychainLocator&) const = default;

private:
    std::string accessGroup_;
};

// For a credential store that keeps secrets by their id alone.
struct SyntheticLocator {
    bool operator==(const SyntheticLocator&) const = default;
};

// Where the secret of a key lives.
struct CredentialBackendTarget {
    static constexpr std::size_t maximumEncodedBytes = 8192;

    std::variant<FileKeychainLocator, DataProtectionKeychainLocator, SyntheticLocator> locator;

    // The stored form; invalidTarget when it is too long.
    std::string encoded() const;
    Json toJson() const;
    static CredentialBackendTarget fromJson(const Json& json);
    bool operator==(const CredentialBackendTarget&) const = default;
};

// A key with no recorded target. It can be neither used nor deleted until the user says where it is.
struct UnlocatedCredential {
    Uuid id;
    bool pendingCleanup = false;

    bool operator==(const UnlocatedCredential&) const = default;
};

// An unfinished job that still holds a key which no saved configuration has any more. Its title is that of its
// recording, and empty for live transcription.
struct ReplacedKeyHolder {
    ProviderPurpose purpose = ProviderPurpose::transcription;
    Uuid jobID;
    std::string title;

    bool operator==(const ReplacedKeyHolder&) const = default;
};

} // namespace orvane
