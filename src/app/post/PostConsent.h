#pragma once

#include "app/providers/ReplacedKey.h"
#include "core/hosted/ManagedAccount.h"
#include "core/providers/ProviderConfiguration.h"

namespace orvane {

// What one transcription will send, where to, and which earlier work it keeps. No audio leaves without one.
struct PostConsent {
    Uuid id = Uuid::random();
    Uuid recordingID;
    std::string fingerprint;
    ProviderConfiguration configuration;
    // Of the saved settings, also when `configuration` is a retried job's own.
    std::int64_t currentRevision = 0;
    double duration = 0;
    // At most one of these: the stopped job that runs again, or the cancelled one that a new job continues.
    std::optional<Uuid> retryJob;
    std::optional<Uuid> continuingJob;
    // The frames of that job that are kept.
    std::optional<std::int64_t> confirmedStart;
    // Unless that job's last run is known to have had everything it sent refused, so that nothing was billed.
    bool earlierMayHaveBilled = true;
    // Set when the job that runs again keeps a key that the settings no longer have.
    std::optional<ReplacedKey> replacedKey;
    // Set exactly on the hosted route.
    std::optional<ManagedIdentity> managedIdentity;
    // The names that the sheet offers as participants. They are not sent unless the user adds them.
    std::vector<std::string> knownPeople;

    std::optional<Uuid> earlierJob() const { return retryJob ? retryJob : continuingJob; }
    const std::optional<LocalPostModel>& localModel() const { return configuration.fields().localPost; }
    // Another on-device model may be picked only for a job that keeps nothing.
    bool canChooseModel() const { return localModel() && !earlierJob(); }
    // Where the audio goes. Nothing on this computer, and when the fields give no address.
    std::optional<std::string> destination() const;
};

// What the user adds in the consent sheet.
struct PostChoices {
    std::optional<LocalPostModel> localSelection;
    // Who speaks, as a hint for the engines that take one.
    std::string participants;
};

} // namespace orvane
