#pragma once

#include "platform/audio/AudioWriter.h"

namespace orvane {

// WAV and CAF.
std::unique_ptr<AudioWriter> makePcmWriter(FileDescriptor file, AudioEncoding encoding, AudioFormat format);
// M4A and FLAC.
// `leadFrames` of silence come first, and the file tells a reader to skip them.
std::unique_ptr<AudioWriter> makeEncodingWriter(FileDescriptor file, AudioEncoding encoding, AudioFormat format,
                                                int bitRate, std::int64_t leadFrames = 0);

} // namespace orvane
