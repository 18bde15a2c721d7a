#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace orvane {

// The silent frames that our AAC encoder puts first, and that the file tells a reader to skip.
inline constexpr int aacPrimingFrames = 1024;
inline constexpr int aacFramesPerPacket = 1024;

// Encodes audio into an open file. After finish(), an AudioReader yields exactly the frames that were written.
// Fails with Error<AudioError>, or std::system_error when the file cannot be written. Not thread-safe.
class AudioWriter {
public:
    // Keeps a duplicate of `file`, which must be empty and writable. `bitRate` is for AAC, in bits a second over
    // all channels; 0 means 64,000 for each.
    // `frames`, where the length is known before, lets an M4A file end where the audio does for any reader: the
    // encoder's last packet is filled at the start instead, where readers skip what the edit list passes over.
    static std::unique_ptr<AudioWriter> create(const FileDescriptor& file, AudioEncoding encoding, AudioFormat format,
                                               int bitRate = 0, std::optional<std::int64_t> frames = std::nullopt);

    // Without finish(), the file is left incomplete.
    virtual ~AudioWriter() = default;

    virtual void write(std::span<const float> samples) = 0;
    virtual std::int64_t framesWritten() const = 0;
    // The packets in the file so far. In PCM each frame is one.
    virtual std::int64_t packetsWritten() const = 0;
    // Drains the encoder and completes the headers. Syncing the file is left to the caller. A second call does nothing.
    virtual void finish() = 0;
};

} // namespace orvane
