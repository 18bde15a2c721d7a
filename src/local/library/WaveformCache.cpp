/*
 * Keeps the peaks of each recording in a JSON file of its own and computes them from verified
 * audio. A stored snapshot is used only when it describes the asset at hand; a runtime error in
 * reading or decoding counts as a miss. The caller joins the steps: after a miss it can run
 * compute() and hand the result to store().
 */
#include "local/library/WaveformCache.h"

#include "base/Json.h"
#include "core/playback/WaveformReducer.h"

namespace orvane::WaveformCache {

namespace {

constexpr std::size_t maximumFileBytes = 262'144;
constexpr std::size_t framesPerRead = 16'384;

bool describes(const WaveformSnapshot& snapshot, const LibraryAsset& asset) {
    // A recording of 500 frames needs 500 bins, one of 1,000,000 frames 2048. A peak that is not a
    // number fails the range test as well.
    return snapshot.version == WaveformSnapshot::currentVersion && snapshot.fingerprint == asset.fingerprint &&
           snapshot.frameCount == asset.metadata.frameCount() &&
           std::ssize(snapshot.bins) == std::min(snapshot.frameCount, WaveformSnapshot::maximumBins) &&
           snapshot.maximumReadFrames <= framesPerRead &&
           std::ranges::all_of(snapshot.bins, [](float peak) { return peak >= 0 && peak <= 1; });
}

} // namespace

LibraryPath path(const Uuid& recordingID) {
    return {LibraryFolder::Waveforms, recordingID, "json"};
}

WaveformSnapshot decode(const FileDescriptor& file) {
    // Bounds the memory for a damaged file: what lies beyond 262,144 bytes never reaches the JSON
    // decoder.
    std::string bytes(maximumFileBytes, '\0');
    bytes.resize(file.readAt(bytes, 0));
    return decodeJson<WaveformSnapshot>(bytes);
}

std::optional<WaveformSnapshot> find(const SafeLibraryPaths& paths, const Uuid& recordingID,
                                     const LibraryAsset& asset) {
    // Outside the try, so that what this call throws reaches the caller instead of passing for a
    // miss.
    paths.url(path(recordingID));
    try {
        if (auto snapshot = decode(paths.readHandle(path(recordingID))); describes(snapshot, asset))
            return snapshot;
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

void store(const SafeLibraryPaths& paths, const Uuid& recordingID, const WaveformSnapshot& snapshot) {
    paths.writeCache(encodeJson(snapshot), path(recordingID));
}

WaveformSnapshot compute(VerifiedAudioFile& file, const std::stop_token& stop,
                         const std::function<void(double)>& progress) {
    const auto& metadata = file.asset().metadata;
    const auto channels = static_cast<std::size_t>(metadata.channelCount());
    WaveformSnapshot snapshot{.fingerprint = file.asset().fingerprint, .frameCount = metadata.frameCount()};
    WaveformReducer reducer(snapshot.frameCount, WaveformSnapshot::maximumBins);
    std::vector<float> samples(framesPerRead * channels);
    // With a frameCount of 0 nothing is read and progress is never called, so its division has no
    // zero divisor.
    while (reducer.processedFrames() < snapshot.frameCount) {
        throwIfCancelled(stop);
        const auto frames = file.audio().read(samples);
        try {
            // The loop has no test for the end of the file; a block that the reducer refuses ends
            // it.
            reducer.appendFrames(std::span(samples).first(frames * channels), metadata.channelCount());
        } catch (const Error<AudioDomainError>&) {
            throw Error(LocalLibraryError::invalidAudio);
        }
        snapshot.maximumReadFrames = std::max(snapshot.maximumReadFrames, static_cast<std::uint32_t>(frames));
        if (progress)
            progress(static_cast<double>(reducer.processedFrames()) / static_cast<double>(snapshot.frameCount));
    }
    snapshot.bins = reducer.finish();
    return snapshot;
}

} // namespace orvane::WaveformCache
