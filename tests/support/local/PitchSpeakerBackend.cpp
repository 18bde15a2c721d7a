/*
 * Stands in for speaker recognition by measuring pitch: each second of a window is assigned a
 * voice, and neighbouring seconds of one voice merge into a single embedding. The helpers build a
 * sound from pitched turns and run a stored recording through the speaker service.
 */
#include "support/local/PitchSpeakerBackend.h"

#include <cmath>

namespace orvane::test {

SpeakerWindowResult PitchSpeakerBackend::analyze(const SpeakerWindow& window, const std::stop_token& stop) {
    if (beforeWindow_)
        beforeWindow_(stop);
    constexpr std::int64_t second = SpeakerLimits::sampleRate;
    const Sound sound{{second, 1}, window.samples};
    SpeakerWindowResult result;
    for (std::int64_t start = 0; start < window.frameCount(); start += second) {
        // Only a tenth of a second near the middle is measured, so turns that change on whole
        // seconds do not mix.
        const auto heard = sound.slice(start / second + 0.4, start / second + 0.5);
        if (heard.peak() < 0.01)
            continue;
        // A pitch of 220 gives voice 2, label "2" and a vector whose only non-zero element is at
        // index 2, so different voices are orthogonal.
        const auto voice = static_cast<std::size_t>(std::lround(heard.pitch() / 100));
        const auto label = std::to_string(voice);
        if (result.embeddings.empty() || result.embeddings.back().label != label ||
            result.embeddings.back().endFrame != start) {
            result.embeddings.push_back({{label, start},
                                         std::vector<float>(SpeakerLimits::embeddingDimensions),
                                         std::vector<double>(SpeakerLimits::rhoDimensions)});
            result.embeddings.back().vector.at(voice) = 2;
        }
        result.embeddings.back().endFrame = std::min(start + second, window.frameCount());
    }
    result.segments.assign(result.embeddings.begin(), result.embeddings.end());
    return result;
}

Sound conversation(std::initializer_list<std::pair<double, double>> turns, int sampleRate) {
    Sound sound{{sampleRate, 1}};
    for (const auto& [pitch, seconds] : turns)
        sound = sound + tone(pitch, seconds, sound.format);
    return sound;
}

SpeakerAnalysisSnapshot analyzeByPitch(const std::shared_ptr<SpeakerStore>& store, const Uuid& recordingID) {
    return SpeakerService(store).analyze(recordingID, PitchSpeakerBackend::digest,
                                         std::make_unique<PitchSpeakerBackend>(), [](auto) {}, {});
}

} // namespace orvane::test
