#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/files/FileDescriptor.h"

#include <vector>

namespace orvane {

// Puts AAC packets into an M4A file. FFmpeg's muxer keeps 64 bytes for each packet until the end, which is 11 MB for
// each hour of each track that is being recorded; this one keeps two.
class M4aMuxer {
public:
    // `file` must be empty and outlive the muxer. `decoderConfig` is the encoder's AudioSpecificConfig.
    M4aMuxer(const FileDescriptor& file, AudioFormat format, int bitRate, std::string decoderConfig);

    void write(std::string_view packet);
    // Writes the index, which tells a reader to skip the encoder's priming and `lead` frames more, and then to play
    // exactly `frames`.
    void finish(std::int64_t frames, std::int64_t lead = 0);

private:
    void flush();
    std::string track(std::int64_t frames, std::int64_t lead) const;
    std::string media(std::int64_t frames) const;
    std::string sampleTable(std::int64_t frames) const;
    std::string sampleDescription() const;

    const FileDescriptor& file_;
    const AudioFormat format_;
    const int bitRate_;
    const std::string decoderConfig_;
    std::string buffer_;
    std::int64_t flushed_ = 0;
    std::vector<std::uint16_t> packetSizes_;
    std::vector<std::int64_t> chunkOffsets_;
};

} // namespace orvane
