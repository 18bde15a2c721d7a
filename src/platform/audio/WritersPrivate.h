#pragma once

#include "platform/audio/AudioWriter.h"

namespace orvane {

// WAV and CAF.
std::unique_ptr<AudioWriter> makePcmWriter(FileDescriptor file, AudioEncoding encoding, AudioFormat format);
// M4A and FLAC.
std::unique_ptr<AudioWriter> makeEncodingWriter(FileDescriptor file, AudioEncoding encoding, AudioFormat format,
                                                int bitRate);

} // namespace orvane
