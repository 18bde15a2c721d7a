#pragma once

#include "core/providers/ProviderConfiguration.h"

namespace orvane {

// What the next save does with the key. It may hold a typed secret, so it lives only in memory.
class CredentialEdit {
public:
    enum class Kind { replace, reuse, keep, remove };

    static CredentialEdit replace(std::string secret) { return {Kind::replace, std::move(secret), {}}; }
    static CredentialEdit reuse(CredentialReference saved) { return {Kind::reuse, {}, std::move(saved)}; }
    static CredentialEdit keep() { return {Kind::keep, {}, {}}; }
    static CredentialEdit remove() { return {Kind::remove, {}, {}}; }

    Kind kind() const { return kind_; }
    bool keeps() const { return kind_ == Kind::keep; }
    // Empty unless the kind is replace.
    const std::string& secret() const { return secret_; }
    // Absent unless the kind is reuse.
    const std::optional<CredentialReference>& reused() const { return reused_; }

    bool operator==(const CredentialEdit&) const = default;

private:
    CredentialEdit(Kind kind, std::string secret, std::optional<CredentialReference> reused)
        : kind_(kind), secret_(std::move(secret)), reused_(std::move(reused)) {}

    Kind kind_;
    std::string secret_;
    std::optional<CredentialReference> reused_;
};

// A configuration being edited.
struct ProviderDraft {
    explicit ProviderDraft(ProviderConfiguration saved) : fields(saved.fields()), base(std::move(saved)) {}

    ProviderFields fields;
    CredentialEdit credentialEdit = CredentialEdit::keep();
    // What was saved when the editing began.
    ProviderConfiguration base;

    bool isDirty() const { return fields != base.fields() || !credentialEdit.keeps(); }
    void cancel() { *this = ProviderDraft(base); }
    // The key already in the keyring that this draft keeps or reuses.
    const std::optional<CredentialReference>& storedCredential() const {
        return credentialEdit.keeps() ? base.credential() : credentialEdit.reused();
    }

    bool operator==(const ProviderDraft&) const = default;
};

} // namespace orvane
