#pragma once

#include "local/library/LocalLibrary.h"

namespace orvane {

// How erasing a selection went.
struct Erasure {
    std::set<Uuid> erased;
    std::vector<std::string> keptTitles;
    bool cleanupPending = false;

    // The lines for the notice; none when all went well.
    std::vector<std::string> report() const;
};

// Erases the recordings together or, when that is refused, as many as it can one by one. Fails only when none was
// erased. Blocks.
Erasure eraseRecordings(const LocalLibrary& library, std::span<const LocalRecording> recordings,
                        const std::stop_token& stop);

std::string erasureFailureLabel(const std::exception& error);

} // namespace orvane
