#pragma once

#include "base/Uuid.h"

namespace orvane {

// A person of the speaker catalogue. Names need not be unique.
struct SpeakerPerson {
    Uuid id;
    std::string name;
    std::int64_t revision = 1;
    bool deleted = false;

    bool operator==(const SpeakerPerson&) const = default;
};

} // namespace orvane
