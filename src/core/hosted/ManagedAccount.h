#pragma once

#include "base/JsonFields.h"
#include "base/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Who is signed in. `generation` tells one sign-in from the next.
struct ManagedIdentity {
    std::string email;
    Uuid generation;
    ORVANE_JSON_FIELDS(email, generation)

    bool operator==(const ManagedIdentity&) const = default;
};

// What the hosted service reports about the signed-in account.
struct ManagedAccount {
    Uuid id;
    std::string email;
    std::string plan;
    std::int64_t remainingSeconds = 0;
    // Held by jobs that are not settled yet.
    std::int64_t reservedSeconds = 0;
    // The most that one job may carry.
    std::int64_t maxDurationSeconds = 0;
    std::int64_t maxAudioBytes = 0;
    std::int64_t maxConcurrentJobs = 0;
    ORVANE_JSON_FIELDS(id, email, plan, remainingSeconds, reservedSeconds, maxDurationSeconds, maxAudioBytes,
                       maxConcurrentJobs)

    bool operator==(const ManagedAccount&) const = default;
};

// What goes with the audio of a hosted job.
struct ManagedHints {
    std::optional<std::vector<std::string>> speakerNames;
    std::optional<std::string> language;
    std::optional<std::string> promptContext;
    ORVANE_JSON_FIELDS(speakerNames, language, promptContext)

    bool operator==(const ManagedHints&) const = default;
};

} // namespace orvane
