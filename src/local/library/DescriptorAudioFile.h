#pragma once

#include "core/library/AudioMetadata.h"
#include "platform/audio/AudioReader.h"

namespace orvane {

// Decodes a file that is already open and checked, so that what is decoded is what was stamped and hashed.
// Fails with LocalLibraryError: invalidAudio, or storeUnavailable when the file cannot be read. Not thread-safe.
class DescriptorAudioFile {
public:
    // Keeps a duplicate of `file`.
    explicit DescriptorAudioFile(const FileDescriptor& file, const std::stop_token& stop = {});

    const AudioMetadata& metadata() const { return metadata_; }
    AudioFormat format() const { return reader_.format(); }
    AudioContainer container() const { return reader_.container(); }
    std::optional<AudioEncoding> encoding() const { return reader_.encoding(); }
    std::optional<int> integerBits() const { return reader_.integerBits(); }
    bool isLossless() const { return reader_.isLossless(); }
    std::int64_t position() const { return reader_.position(); }

    // Fills `samples` with whole interleaved frames and returns how many frames; fewer only at the end. `stop` cancels
    // the call, and leaves the decoder of no further use.
    std::size_t read(std::span<float> samples, const std::stop_token& stop = {});
    void seek(std::int64_t frame);
    // As AudioReader::readWhole() does.
    void readWhole(const std::stop_token& stop = {}, const std::function<void(std::int64_t)>& progress = {});
    bool cutShort() const { return reader_.cutShort(); }
    bool runsToTheEnd() const { return reader_.runsToTheEnd(); }

private:
    AudioReader reader_;
    AudioMetadata metadata_;
};

} // namespace orvane
