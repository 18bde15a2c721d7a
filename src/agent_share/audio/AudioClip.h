#pragma once

#include "agent_share/audio/AudioWindow.h"

// Decoding what the AgentAudio folder holds. Everything fails with Error<AudioFailure>.
namespace orvane {

inline constexpr std::int64_t clipMillisecondLimit = 60'000;

struct SavedAudioFile {
    AudioWindow window;
    Path path;
    std::string_view mime;
};

// Opens the mirror of the saved recording `id` and measures it.
SavedAudioFile describeSavedAudio(const Path& sharedDirectory, const Uuid& id, std::string title,
                                  const AudioMirror& mirror);

struct AudioClip {
    Path path;
    std::string wav;
};

// Cuts [startMS, endMS) out of `window` as 16-bit WAV at the recording's own rate and channels, and stores it in the
// folder, unless a part was withdrawn meanwhile.
AudioClip cutClip(const AudioWindow& window, const Path& sharedDirectory, std::int64_t startMS, std::int64_t endMS);

} // namespace orvane
