#pragma once

#include "core/providers/CredentialBackendTarget.h"
#include "core/providers/ModelCapabilities.h"
#include "core/providers/ProviderDraft.h"

namespace orvane {

// How a new recording is transcribed: live on this computer, live in the cloud, afterwards, or not at all.
ORVANE_ENUM(CaptureTranscription, local, cloud, post, audioOnly);

// The provider settings as last read or saved, and what follows from them. Until they are `ready` the
// configurations are the defaults and nothing is possible.
struct SavedProviders {
    SavedProviders();

    bool ready = false;
    // Always all three purposes.
    ProviderConfigurations configurations;
    RecordingMode recordingMode = RecordingMode::audioOnly;
    std::size_t pendingCleanup = 0;
    std::vector<UnlocatedCredential> unlocated;
    std::vector<ReplacedKeyHolder> replacedKeyHolders;
    // Learnt apart from the settings, since asking the keyring may take long: no saved key can be read then.
    bool keyringUnavailable = false;

    const ProviderConfiguration& operator[](ProviderPurpose purpose) const { return configurations.at(purpose); }

    ModelCapabilities capabilities() const;
    // Whether the purpose has a key and we know where it is.
    bool credentialLocated(ProviderPurpose purpose) const;
    // The same for a key of any purpose.
    bool isLocated(const CredentialReference& key) const;
    // The line beside a purpose's model. `tested` is the result of its last connection test.
    std::string status(ProviderPurpose purpose, const std::optional<std::string>& tested) const;

    // The other purposes whose key `draft` may use, each key once.
    std::vector<ProviderPurpose> reusableKeys(const ProviderDraft& draft) const;
    // Why `draft` would not work yet.
    std::optional<std::string> draftIssue(const ProviderDraft& draft) const;

    CaptureTranscription captureTranscription() const;
    bool cloudRealtimeAvailable() const;
    // The on-device model that a first transcription may use while its configuration is untouched.
    std::optional<LocalPostModel> initialLocalPost() const;

    bool operator==(const SavedProviders&) const = default;
};

} // namespace orvane
