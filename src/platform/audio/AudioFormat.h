#pragma once

#include "base/Enum.h"

namespace orvane {

// In memory, audio is always interleaved 32-bit float; a frame is one sample of each channel.
struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

ORVANE_ENUM(AudioContainer, wav, aiff, caf, flac, mp4, mp3, adts, ogg);

// The forms that we can write.
ORVANE_ENUM(AudioEncoding, m4aAac, flac16, wavPcm16, wavFloat, cafPcm16, cafFloat, flac24);

// What is wrong with the audio itself. A failed read or write of the file is a std::system_error instead.
ORVANE_ENUM(AudioError, invalidAudio, unsupportedFormat, encodingFailed);

} // namespace orvane
