/*
 * Writes captured float samples to one audio file, either as AAC at a fixed output rate or as
 * float CAF in the input's own format. Samples pass through a resampler where the formats differ
 * and then to the writer. Finishing flushes both, and for a compressed file it also gathers the
 * evidence and fingerprint that `assetEvidence` later binds to a recording. Writing must therefore
 * come first, finishing second and the evidence last.
 */
#include "local/capture/CaptureAudioSink.h"

#include "base/Error.h"
#include "base/Log.h"
#include "core/capture/CapturePacket.h"
#include "core/capture/SourceCaptureMath.h"
#include "local/library/LibraryFileStamp.h"
#include "platform/audio/AudioReader.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

using enum CaptureStorageError;
using SourceCaptureMath::outputRate;

constexpr std::size_t framesPerRead = 16'384;
constexpr std::uint32_t normalPriming = 1;
// The four characters "prop": where nothing is resampled, there is no priming method to report.
constexpr std::int32_t noSuchProperty = 0x7072'6F70;

AudioFormat audioFormatOf(const CaptureFormat& format) {
    const auto rate = static_cast<int>(format.sampleRate());
    // A fractional rate is refused: 44100.5 becomes 44100 in the cast and no longer equals the
    // original.
    require(rate == format.sampleRate(), encoding);
    return {rate, format.channels()};
}

// Gives the audio library's runtime errors the storage error `encoding`, keeping the error number
// when there is one. Exceptions of other kinds pass through as they are.
template <class Step>
void encoderStep(Step step) {
    try {
        step();
    } catch (const std::runtime_error& error) {
        // A full disk stays known as one.
        if (const int number = errnoOf(error))
            throw SystemFailure(encoding, number);
        throw Error(encoding, 0, error.what());
    }
}

// The fingerprint of a file that has no other name and does not change meanwhile.
std::string ownedFingerprint(const FileDescriptor& file) {
    // The stamp is taken before and after hashing. If the two differ, the file changed meanwhile
    // and the hash may describe a mixture of both states.
    const auto stamp = LibraryFileStamp::of(file, 0);
    auto fingerprint = hashFile(file);
    require(stamp && LibraryFileStamp::of(file, 0) == stamp, encoding);
    return fingerprint;
}

} // namespace

CaptureAudioSink::CaptureAudioSink(FileDescriptor file, CaptureFormat format, Mode mode)
    : file_(std::move(file)), format_(format), mode_(mode) {
    const bool compressed = mode == Mode::compressed;
    require(!compressed || format.channels() <= 2, encoding);
    const auto input = audioFormatOf(format);
    const auto output = compressed ? AudioFormat{outputRate, input.channels} : input;
    encoderStep([&] {
        // The resampler stays absent when the formats agree, and its absence is later reported in
        // the evidence.
        if (input != output)
            resampler_.emplace(input, output);
        writer_ = AudioWriter::create(file_, compressed ? AudioEncoding::m4aAac : AudioEncoding::cafFloat, output);
    });
}

void CaptureAudioSink::write(std::span<const float> samples) {
    require(writer_ != nullptr, encoding);
    encoderStep([&] {
        if (!resampler_)
            return writer_->write(samples);
        resampled_.clear();
        resampler_->process(samples, resampled_);
        writer_->write(resampled_);
    });
    // Counts frames at the source rate, whatever the resampler made of them: 9,600 samples in two
    // channels add 4,800. A step that throws adds none.
    frames_ += std::ssize(samples) / format_.channels();
}

void CaptureAudioSink::encodeChunk(const FileDescriptor& chunk, std::int64_t frames, const std::stop_token& stop) {
    AudioReader reader(chunk, stop);
    // The journal's idea of the chunk is checked against the file before anything is encoded, so a
    // mismatch adds no audio to the output.
    require(reader.format() == audioFormatOf(format_) && reader.frameCount() == frames, corruptJournal);
    const auto channels = static_cast<std::size_t>(format_.channels());
    std::vector<float> buffer(framesPerRead * channels);
    while (reader.position() < frames) {
        throwIfCancelled(stop);
        // The last read may fill only part of the buffer, and the rest still holds samples of the
        // previous read.
        const auto samples = std::span(buffer).first(reader.read(buffer) * channels);
        // A read that gives nothing before the expected end would otherwise repeat this loop
        // forever.
        require(!samples.empty(), encoding);
        require(allFinite(samples), corruptJournal);
        write(samples);
    }
}

void CaptureAudioSink::finish() {
    complete();
    try {
        // Synced after the writer has finished, so that its closing bytes are covered too. When
        // the sync fails, the file is marked doubtful even though encoding went well.
        file_.sync();
    } catch (...) {
        doubtful_ = true;
        throw;
    }
}

void CaptureAudioSink::complete() {
    // Moving the writer out makes a second call do nothing and a later `write` fail. This holds
    // after an error too, so finishing is tried once.
    const auto writer = std::move(writer_);
    if (!writer)
        return;
    try {
        encoderStep([&] {
            if (resampler_) {
                resampled_.clear();
                // The resampler can still hold the tail of the audio, which has to reach the
                // writer before it closes the file.
                resampler_->finish(resampled_);
                writer->write(resampled_);
            }
            writer->finish();
        });
    } catch (...) {
        doubtful_ = true;
        throw;
    }
    if (mode_ == Mode::compressed && frames_ > 0) {
        evidence_ = describeEncoding(*writer);
        // A failed fingerprint does not spoil the finished file. It only leaves `assetEvidence`
        // with nothing to give.
        bestEffort("capture", [&] { fingerprint_ = ownedFingerprint(file_); });
    }
}

// Needs a finished writer, since the packet count must be final. The remainder is the padding at
// the end: were a packet and the priming both 1024 frames, 10 packets holding 9,000 valid frames
// would leave 10,240 - 1,024 - 9,000 = 216.
CaptureEncodingEvidence CaptureAudioSink::describeEncoding(const AudioWriter& writer) const {
    constexpr std::int64_t packetLength = CaptureEncodingEvidence::aacFramesPerPacket;
    const auto encodedFrames = writer.framesWritten();
    const auto packets = writer.packetsWritten();
    return {.sourceFormat = format_,
            .sourceFrames = frames_,
            .outputRate = outputRate,
            .outputChannels = static_cast<std::uint32_t>(format_.channels()),
            .outputFormatID = CaptureEncodingEvidence::aacFormatID,
            .framesPerPacket = packetLength,
            .primeMethod = resampler_ ? std::optional(normalPriming) : std::nullopt,
            .primeMethodStatus = resampler_ ? 0 : noSuchProperty,
            .converterLeadingFrames = aacPrimingFrames,
            .converterTrailingFrames = 0,
            .validFrames = encodedFrames,
            .primingFrames = aacPrimingFrames,
            .remainderFrames = static_cast<std::int32_t>(packets * packetLength - aacPrimingFrames - encodedFrames),
            .packetCount = static_cast<std::uint64_t>(packets),
            .operatingSystem = std::string(audioPipelineName)};
}

std::optional<CaptureAssetEvidence> CaptureAudioSink::assetEvidence(const Uuid& recordingID,
                                                                    const AudioMetadata& metadata) const {
    if (!evidence_ || !fingerprint_)
        return std::nullopt;
    CaptureAssetEvidence asset{.binding = {recordingID, *fingerprint_, metadata}, .encoding = *evidence_};
    // Evidence that does not hold together with this metadata is dropped without an error.
    return asset.isValid() ? std::optional(std::move(asset)) : std::nullopt;
}

} // namespace orvane
