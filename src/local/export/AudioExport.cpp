#include "local/export/AudioExport.h"

#include "base/Task.h"
#include "base/Text.h"
#include "local/library/LocalLibraryError.h"
#include "platform/audio/AudioReader.h"
#include "platform/audio/AudioWriter.h"
#include "platform/audio/Resampler.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

constexpr std::size_t stepFrames = 32'768;
// What the encoders take: AAC's mono and stereo, and FLAC's eight channels, which WAV keeps to as well.
constexpr int channelLimit = 8;
constexpr int aacChannelLimit = 2;
constexpr double wavSizeLimit = 4'294'967'295.0 - (1 << 20);
constexpr double spaceMargin = 4 << 20;

// FLAC keeps integer samples as they are up to 24 bits, the most that its encoder takes; deeper ones and floating
// point PCM are written at 24 bits. A lossy source, which has no samples to keep, is written at 16 as before.
AudioEncoding encodingOf(AudioExportFormat format, const DescriptorAudioFile& source) {
    if (format == AudioExportFormat::m4a)
        return AudioEncoding::m4aAac;
    if (format == AudioExportFormat::wav)
        return AudioEncoding::wavPcm16;
    const auto bits = source.integerBits();
    if (!bits)
        return source.isLossless() ? AudioEncoding::flac24 : AudioEncoding::flac16;
    return *bits <= 16 ? AudioEncoding::flac16 : AudioEncoding::flac24;
}

// The nearest rate that AAC has; of two, the higher.
int aacSampleRate(int rate) {
    constexpr std::array rates{48'000, 44'100, 32'000, 24'000, 22'050, 16'000, 12'000, 11'025, 8000};
    return std::ranges::min(rates, {}, [&](int candidate) { return std::abs(candidate - rate); });
}

// A generous guess at the size of the result. Refuses what the form cannot hold.
double estimatedBytes(const AudioMetadata& audio, AudioEncoding encoding) {
    require(audio.channelCount() <= channelLimit, LocalLibraryError::invalidAudio);
    if (encoding == AudioEncoding::m4aAac) {
        require(audio.channelCount() <= aacChannelLimit, AudioExportError::unsupportedChannelCount);
        return audio.duration() * audio.channelCount() * 20'000;
    }
    const int bytesPerSample = encoding == AudioEncoding::flac24 ? 3 : 2;
    const double pcm = static_cast<double>(audio.frameCount()) * audio.channelCount() * bytesPerSample;
    require(encoding != AudioEncoding::wavPcm16 || pcm <= wavSizeLimit, AudioExportError::outputTooLarge);
    return encoding == AudioEncoding::wavPcm16 ? pcm : pcm * 1.02;
}

// Samples beyond full scale, which the encodings of integer samples cut to it.
std::int64_t beyondFullScale(AudioEncoding encoding, std::span<const float> samples) {
    if (encoding == AudioEncoding::m4aAac)
        return 0;
    return std::ranges::count_if(samples, [](float sample) { return std::abs(sample) > 1.0f; });
}

AudioExportReport transcode(DescriptorAudioFile& source, const FileDescriptor& output, AudioEncoding encoding,
                            const std::stop_token& stop) {
    const auto from = source.format();
    const AudioFormat to{encoding == AudioEncoding::m4aAac ? aacSampleRate(from.sampleRate) : from.sampleRate,
                         from.channels};
    const auto channels = static_cast<std::size_t>(from.channels);
    // The length is known before, at any rate, so that the file can say where it ends to every reader.
    const auto length = Resampler::outputFrames(source.metadata().frameCount(), from, to);
    const auto writer = AudioWriter::create(output, encoding, to, 0, length);
    Resampler resampler(from, to);
    std::vector<float> decoded(stepFrames * channels);
    std::vector<float> converted;
    AudioExportReport report;
    while (const auto frames = source.read(decoded)) {
        throwIfCancelled(stop);
        resampler.process(std::span(decoded).first(frames * channels), converted);
        report.clippedSamples += beyondFullScale(encoding, converted);
        writer->write(converted);
        converted.clear();
    }
    resampler.finish(converted);
    report.clippedSamples += beyondFullScale(encoding, converted);
    writer->write(converted);
    writer->finish();
    return report;
}

} // namespace

std::optional<std::string_view> fileExtension(AudioExportFormat format) {
    return format == AudioExportFormat::original ? std::nullopt : std::optional(rawValue(format));
}

std::string originalExtension(const LocalLibrary& library, const Uuid& id, const std::stop_token& stop) {
    const auto audio = library.ownedAudioDescriptor(id, false, stop);
    // The file says what it is: a stored name comes from the name the file had, which may have been wrong.
    const auto stored = text::lowercased(audio->path().extension());
    const auto content = audioFileExtension(audio->openPlaybackHandle(), stop);
    return stored == "aif" && content == "aiff" ? stored : std::string(content);
}

bool holdsChannels(AudioExportFormat format, const AudioMetadata& audio) {
    return format == AudioExportFormat::original ||
           audio.channelCount() <= (format == AudioExportFormat::m4a ? aacChannelLimit : channelLimit);
}

std::string_view exportFormatTitle(AudioExportFormat format) {
    constexpr std::array<std::string_view, 4> titles{"原始文件", "M4A（AAC）", "WAV（16 位 PCM）", "FLAC（无损）"};
    return titles.at(std::to_underlying(format));
}

AudioExportReport exportAudio(const LocalLibrary& library, const Uuid& id, AudioExportFormat format,
                              const ExportDelivery& delivery) {
    const auto source = library.exportSource(id, delivery.stop());
    auto& file = *source.file;
    const auto encoding = encodingOf(format, file.audio());
    if (format == AudioExportFormat::original || file.audio().encoding() == encoding) {
        delivery.copyVerified(file.handle(), file.asset().fingerprint, file.asset().bytes, source.validate);
        return {};
    }

    const double needed = estimatedBytes(file.asset().metadata, encoding) + spaceMargin;
    AudioExportReport report;
    const auto encode = [&](const FileDescriptor& output) {
        const auto available = outcomeOf([&] { return availableSpace(output); });
        require(!available || static_cast<double>(*available) >= needed, AudioExportError::insufficientSpace);
        try {
            report = transcode(file.audio(), output, encoding, delivery.stop());
        } catch (const Error<AudioError>& error) {
            throw Error(AudioExportError::encoderFailure, 0, error.what());
        }
    };
    delivery.deliver(encode, source.validate);
    return report;
}

} // namespace orvane
