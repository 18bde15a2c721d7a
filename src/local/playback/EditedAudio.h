#pragma once

#include "local/library/LocalRecording.h"
#include "local/library/SpeakerAudioDescriptor.h"
#include "local/playback/PlaybackFiles.h"

namespace orvane {

class LocalLibrary;

// A rendering of a recording: a 16-bit WAV file, which exists for as long as the object does.
class EditedAudio {
public:
    const VerifiedPlaybackAudio& source() const { return source_; }
    bool enhanced() const { return enhanced_; }
    Path url() const { return folder_ / "selection.wav"; }

private:
    friend struct RecordingAudioSource;
    EditedAudio(VerifiedPlaybackAudio source, bool enhanced) : source_(std::move(source)), enhanced_(enhanced) {}

    VerifiedPlaybackAudio source_;
    bool enhanced_;
    PlaybackFolder folder_{PlaybackFolder::Purpose::edit};
};

// Why a recording of this format cannot be rendered: only one or two channels at 8 to 192 kHz can.
enum class EditRefusal { channels, sampleRate };
std::optional<EditRefusal> editRefusal(const AudioMetadata& audio);

// The audio that the player has loaded, to be rendered from.
struct RecordingAudioSource {
    // Renders the stretch between two times in seconds, through the voice equaliser with `enhance`. It blocks for
    // long, and any thread may call. `progress` gets a rising fraction, once for each percent and last with 1.
    // A stretch or a format out of bounds fails with invalidAudio; a recording that changed, as its descriptor does.
    std::shared_ptr<const EditedAudio> render(double start, double end, bool enhance, const std::stop_token& stop = {},
                                              const std::function<void(double)>& progress = {}) const;

    VerifiedPlaybackAudio original;
    // The player's private copy of the file.
    std::shared_ptr<const FileDescriptor> snapshot;
};

// Adds `edit` to the library as a new recording. It fails with changedAudio unless `recordingID` is what it was cut
// from and still has that audio when the import completes. Blocks.
LocalRecording importEdit(LocalLibrary& library, const EditedAudio& edit, const Uuid& recordingID,
                          const std::string& title, const std::stop_token& stop = {});

} // namespace orvane
