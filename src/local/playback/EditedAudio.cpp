/*
 * Cuts a stretch of a recording into a WAV file and brings such a cut into the library. render()
 * validates the original, turns the times into a frame range, streams those frames from the
 * private snapshot, through the equalizer if asked, and validates the original again before it
 * hands out the result. importEdit() accepts that result only while the library's fingerprint for
 * the recording matches the one it was cut from.
 */
#include "local/playback/EditedAudio.h"

#include "local/library/AudioImport.h"
#include "local/library/DescriptorAudioFile.h"
#include "local/library/LocalLibrary.h"
#include "local/library/LocalLibraryError.h"
#include "platform/audio/AudioFilter.h"
#include "platform/audio/AudioWriter.h"

#include <cmath>

namespace orvane {

namespace {

constexpr std::int64_t blockFrames = 8192;

struct Selection {
    std::int64_t first;
    std::int64_t count;
};

Selection selectFrames(const AudioMetadata& audio, double start, double end) {
    constexpr double endTolerance = 0.1;
    constexpr std::int64_t wavByteLimit = 4'294'963'199;

    const double rate = audio.sampleRate();
    require(!editRefusal(audio) && start >= 0 && start < end && end <= audio.duration() + endTolerance,
            LocalLibraryError::invalidAudio);
    // At 48000 Hz, 1.5 to 2 s gives first 72000 and count 24000. An end up to 0.1 s past the
    // duration is clipped to the last frame, which can leave nothing, hence the check for at least
    // one frame.
    const std::int64_t first = std::llround(start * rate);
    const auto count = std::min<std::int64_t>(std::llround(end * rate), audio.frameCount()) - first;
    // A sample takes two bytes, so a stereo frame takes four and the count must stay below
    // 1073740799.
    require(count >= 1 && count < wavByteLimit / (audio.channelCount() * 2), LocalLibraryError::invalidAudio);
    return {first, count};
}

void transfer(DescriptorAudioFile& input, Selection selection, bool enhance, AudioWriter& output,
              const std::stop_token& stop, const std::function<void(double)>& progress) {
    auto equalizer = enhance ? std::optional(AudioFilter::voiceEqualizer(input.format())) : std::nullopt;
    std::vector<float> block, filtered;
    input.seek(selection.first);
    for (std::int64_t done = 0, lastPercent = -1; done < selection.count;) {
        throwIfCancelled(stop);
        const auto frames = std::min(blockFrames, selection.count - done);
        block.resize(frames * input.format().channels);
        require(std::cmp_equal(input.read(block), frames), LocalLibraryError::invalidAudio);
        done += frames;

        if (equalizer) {
            filtered.clear();
            equalizer->process(block, filtered);
            // This comes before the last write, so that what finish() adds to `filtered` is
            // written too.
            if (done == selection.count)
                equalizer->finish(filtered);
        }
        output.write(equalizer ? filtered : block);
        // Starting from -1 lets 0 percent be reported too. With 20000 frames the blocks end at
        // 8192, 16384 and 20000, so the calls come at 40, 81 and 100 percent.
        if (const auto percent = done * 100 / selection.count;
            progress && std::exchange(lastPercent, percent) < percent)
            progress(static_cast<double>(done) / static_cast<double>(selection.count));
    }
}

} // namespace

std::optional<EditRefusal> editRefusal(const AudioMetadata& audio) {
    constexpr int lowestRate = 8000, highestRate = 192000, mostChannels = 2;
    if (audio.channelCount() > mostChannels)
        return EditRefusal::channels;
    if (audio.sampleRate() < lowestRate || audio.sampleRate() > highestRate)
        return EditRefusal::sampleRate;
    return std::nullopt;
}

std::shared_ptr<const EditedAudio> RecordingAudioSource::render(double start, double end, bool enhance,
                                                                const std::stop_token& stop,
                                                                const std::function<void(double)>& progress) const {
    throwIfCancelled(stop);
    original.descriptor->validate(true, stop);
    DescriptorAudioFile input(*snapshot, stop);
    const auto selection = selectFrames(input.metadata(), start, end);

    // The edit owns the folder, so it is made before the output, and if a later step throws, the
    // unfinished file goes with it.
    std::shared_ptr<const EditedAudio> edit(new EditedAudio(original, enhance));
    const auto output = AudioWriter::create(FileDescriptor::open(edit->url(), O_WRONLY | O_CREAT | O_EXCL),
                                            AudioEncoding::wavPcm16, input.format());
    transfer(input, selection, enhance, *output, stop, progress);
    output->finish();

    throwIfCancelled(stop);
    original.descriptor->validate(true, stop);
    return edit;
}

LocalRecording importEdit(LocalLibrary& library, const EditedAudio& edit, const Uuid& recordingID,
                          const std::string& title, const std::stop_token& stop) {
    const auto& source = edit.source().source;
    // This check covers the present moment; the requirement passed to runImport() carries the same
    // fingerprint on into the import.
    require(source.recordingID == recordingID && library.postSourceInfo(recordingID).fingerprint == source.fingerprint,
            LocalLibraryError::changedAudio);
    edit.source().descriptor->validate(true, stop);
    return runImport(
        library.database(), library.paths(),
        {.source = edit.url(), .title = title, .requiring = ImportRequirement{recordingID, source.fingerprint}}, stop);
}

} // namespace orvane
