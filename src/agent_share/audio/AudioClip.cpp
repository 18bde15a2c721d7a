/*
 * Describes a saved recording's mirror, and cuts short WAV clips out of a window of mirrored
 * parts. cutClip() turns milliseconds into frames, picks the parts that the span touches, renders
 * them in memory, then checks the parts again and exports the result. Each AudioStore made here
 * takes the folder's lock for itself, so a caller that already holds one without patience would
 * wait for its own lock.
 */
#include "agent_share/audio/AudioClip.h"

#include "agent_share/audio/AudioStore.h"
#include "base/Task.h"
#include "platform/audio/AudioReader.h"
#include "platform/audio/AudioWriter.h"

#include <sys/mman.h>

namespace orvane {

namespace {

constexpr std::int64_t wavHeaderSize = 44;
constexpr std::int64_t stepFrames = 8192;

std::string_view mimeOf(AudioContainer container) {
    switch (container) {
    case AudioContainer::wav:
        return "audio/wav";
    case AudioContainer::aiff:
        return "audio/aiff";
    case AudioContainer::mp3:
        return "audio/mpeg";
    case AudioContainer::adts:
        return "audio/aac";
    case AudioContainer::caf:
        return "audio/x-caf";
    case AudioContainer::flac:
        return "audio/flac";
    case AudioContainer::mp4:
        return "audio/mp4";
    default:
        return "application/octet-stream";
    }
}

// Whatever fails while decoding reaches the caller as AudioFailure::unavailable, without its own
// cause.
template <class Step>
auto decoding(Step step) {
    auto outcome = outcomeOf(step);
    require(outcome.has_value(), AudioFailure::unavailable);
    return std::move(*outcome);
}

// `from` and `to` count from the reader's own start. 20000 frames are copied as 8192, 8192 and
// 3616; a read that comes up short fails the whole clip.
void copyFrames(AudioReader& reader, std::int64_t from, std::int64_t to, AudioWriter& writer) {
    const int channels = reader.format().channels;
    std::vector<float> samples;
    reader.seek(from);
    for (auto left = to - from; left > 0; left -= stepFrames) {
        const auto frames = std::min(left, stepFrames);
        samples.resize(static_cast<std::size_t>(frames * channels));
        require(std::cmp_equal(reader.read(samples), frames), AudioFailure::unavailable);
        writer.write(samples);
    }
}

// The folder is locked only to open each part, not while it is decoded.
std::string renderWav(const AudioWindow& window, const Path& sharedDirectory, std::span<const AudioPart> parts,
                      std::int64_t from, std::int64_t to) {
    const AudioFormat format{window.rate, window.channels};
    const FileDescriptor memory(memfd_create("clip", MFD_CLOEXEC));
    const auto writer = AudioWriter::create(memory, AudioEncoding::wavPcm16, format);
    for (const auto& part : parts) {
        const auto file =
            AudioStore(sharedDirectory).read(part.mirror, audioNames::mirrorPrefix(window.id, window.live));
        AudioReader reader(file);
        require(reader.format() == format && reader.frameCount() == part.frames, AudioFailure::unavailable);
        // Window frames become frames of this part: for a part at 1000 with 500 frames, a clip of
        // [1200, 1400) reads [200, 400).
        copyFrames(reader, std::max(from, part.start) - part.start, std::min(to, part.end()) - part.start, *writer);
    }
    // Parts that leave a gap or overlap within the span would give another count.
    require(writer->framesWritten() == to - from, AudioFailure::unavailable);
    writer->finish();
    return memory.readAll();
}

} // namespace

SavedAudioFile describeSavedAudio(const Path& sharedDirectory, const Uuid& id, std::string title,
                                  const AudioMirror& mirror) {
    // The store, and its lock, go at the end of this lambda. The open descriptor stays readable,
    // so measuring holds nobody up.
    const auto [file, path] = [&] {
        const AudioStore store(sharedDirectory);
        return std::pair(store.read(mirror, audioNames::mirrorPrefix(id, false)), store.directory() / mirror.name);
    }();
    const auto reader = decoding([&] { return AudioReader(file); });
    const auto frames = reader.frameCount();
    AudioWindow window{
        id, std::move(title), reader.format().sampleRate, reader.format().channels, {{mirror, 0, frames}}};
    // The upper bound leaves room to multiply a frame count by 1000 for milliseconds.
    require(window.hasSupportedFormat() && frames > 0 && frames < INT64_MAX / 1000, AudioFailure::unavailable);
    return {std::move(window), path, mimeOf(reader.container())};
}

AudioClip cutClip(const AudioWindow& window, const Path& sharedDirectory, std::int64_t startMS, std::int64_t endMS) {
    require(startMS >= window.firstMS() && startMS < endMS && endMS <= window.lastMS() &&
                endMS - startMS <= clipMillisecondLimit,
            AudioFailure::range);
    // Both ends round down, so clips that meet at a millisecond meet at the same frame. At 44100
    // Hz, 1500 ms is frame 66150.
    const auto from = startMS * window.rate / 1000;
    const auto to = endMS * window.rate / 1000;
    require(wavHeaderSize + (to - from) * window.channels * 2 <= AudioStore::exportByteLimit, AudioFailure::range);

    auto parts = window.parts;
    // Ends are exclusive: a part that ends at `from`, or starts at `to`, gives no frames.
    std::erase_if(parts, [&](const AudioPart& part) { return part.start >= to || part.end() <= from; });
    auto wav = decoding([&] { return renderWav(window, sharedDirectory, parts, from, to); });

    // One lock spans these checks and the export. A part withdrawn during rendering makes read()
    // throw, so its audio is not exported.
    const AudioStore store(sharedDirectory);
    for (const auto& part : parts)
        store.read(part.mirror, audioNames::mirrorPrefix(window.id, window.live));
    auto path = store.exportClip(wav, window.id, window.live);
    return {std::move(path), std::move(wav)};
}

} // namespace orvane
