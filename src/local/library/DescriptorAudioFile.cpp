/*
 * Wraps AudioReader so that opening, reading and seeking report failure in the library's own
 * terms, by running each through decoding().
 */
#include "local/library/DescriptorAudioFile.h"

#include "local/library/LocalLibraryError.h"

namespace orvane {

namespace {

// A call that succeeds returns from inside the try. The throw at the end is reached only from a
// handler: by an AudioError other than unsupportedFormat, or by an AudioDomainError.
auto decoding(auto call) {
    try {
        return failingAs(LocalLibraryError::storeUnavailable, call);
    } catch (const Error<AudioError>& error) {
        if (error.code() == AudioError::unsupportedFormat)
            throw RefusedSource(RefusedSource::Reason::unsupportedForm, error.detail());
    } catch (const Error<AudioDomainError>&) {
    }
    throw Error(LocalLibraryError::invalidAudio);
}

} // namespace

// reader_ has to be declared before metadata_, which is built from the open reader's format and
// frame count.
DescriptorAudioFile::DescriptorAudioFile(const FileDescriptor& file, const std::stop_token& stop)
    : reader_(decoding([&] { return AudioReader(file, stop); })),
      metadata_(
          decoding([this] { return AudioMetadata(format().sampleRate, format().channels, reader_.frameCount()); })) {}

std::size_t DescriptorAudioFile::read(std::span<float> samples, const std::stop_token& stop) {
    return decoding([&] { return reader_.read(samples, stop); });
}

void DescriptorAudioFile::seek(std::int64_t frame) {
    decoding([&] { reader_.seek(frame); });
}

void DescriptorAudioFile::readWhole(const std::stop_token& stop, const std::function<void(std::int64_t)>& progress) {
    decoding([&] { reader_.readWhole(stop, progress); });
}

} // namespace orvane
