#pragma once

#include "core/library/AudioMetadata.h"
#include "core/library/CaptureSaveKind.h"
#include "core/library/Recording.h"

namespace orvane {

// A file whose check is still to come counts as available.
ORVANE_ENUM(AudioAvailability, available, missing, invalid, unreadable);

// The library's view of one recording.
struct LocalRecording {
    Uuid id;
    std::string title;
    Date createdAt;
    // Set while the recording is in the trash.
    std::optional<Date> deletedAt;
    // Absent when the row has no usable audio.
    std::optional<AudioMetadata> metadata;
    AudioAvailability availability = AudioAvailability::invalid;
    // Absent for an imported file.
    std::optional<CaptureSaveKind> captureKind;
    bool isFavorite = false;
    std::optional<std::string> fileExtension;

    // Without transcripts.
    Recording recording() const { return {id, title, createdAt, metadata ? metadata->duration() : 0}; }

    bool operator==(const LocalRecording&) const = default;
};

// A recording made from a file that ends before the length its header declares, or in damage, holds only the part
// that was there.
struct ImportedRecording : LocalRecording {
    bool cutShort = false;
};

} // namespace orvane
