#pragma once

#include "core/speakers/SpeakerModelManifest.h"

#include <filesystem>

namespace orvane {

// The standard speaker model as the bundle carries it: its pins, the folder with its files (which may be missing
// where they could not be fetched) and the clustering threshold beside them.
struct StandardSpeakerModel {
    // Fails with SpeakerError or Error<JsonError> for a manifest that is not the pinned one.
    static StandardSpeakerModel inBundle(const std::filesystem::path& bundle);

    SpeakerModelManifest manifest;
    std::filesystem::path files;
    float threshold;
};

} // namespace orvane
