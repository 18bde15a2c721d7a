/*
 * Runs a speaker model over a recording or a clip and hands what it hears to the store. Each
 * public call that does work first makes an Operation, which claims busy_, joins the caller's stop
 * with the store's, and on every way out cancels a run left open. Analysis reserves a run, appends
 * window after window under the token that the last step returned, and publishes at the end.
 * Remembering and comparing check the clip, make one voiceprint from it, and let the store check
 * again before the outcome counts.
 */
#include "local/speakers/SpeakerService.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/Sha256.h"
#include "core/speakers/SoloSpeech.h"
#include "core/speakers/SpeakerError.h"
#include "local/speakers/SpeakerAudioStream.h"

namespace orvane {

namespace {

using Step = SpeakerAnalysisProgress::Step;

// Bounds on a window's rms and clipping; a clip exactly on either one passes.
constexpr double quietestClip = 0.01;
constexpr double mostClipping = 0.01;

struct Voiceprint {
    std::vector<float> vector;
    std::int64_t cleanFrames = 0;
};

// Gives one vector for a clip in which the model hears a single voice, and noCleanSpeech for a
// clip that does not qualify.
Voiceprint voiceprintOf(const SpeakerAudioDescriptor& audio, FrameRange frames, SpeakerInferenceBackend& backend,
                        const std::stop_token& stop) {
    const auto window = SpeakerAudioStream::crop(audio, frames, stop);
    require(window.rms >= quietestClip && window.clipping <= mostClipping, SpeakerError::noCleanSpeech);
    const auto result = backend.analyze(window, stop);
    throwIfCancelled(stop);
    result.validate(window.frameCount());
    require(!result.embeddings.empty(), SpeakerError::noCleanSpeech);

    const auto& label = result.embeddings.front().label;
    const auto cleanFrames = SpeakerRules::cleanSpeechFrames(label, result.segments);
    // One segment of another label is enough to refuse the clip: with labels A, A, B the count is
    // 2 of 3.
    require(std::ranges::count(result.segments, label, &SpeakerSegment::label) == std::ssize(result.segments) &&
                cleanFrames >= SpeakerMatching::minimumCleanFrames,
            SpeakerError::noCleanSpeech);
    // Vectors are normalized before they are added, so that none outweighs the others by its
    // length. The sum is not divided, and is kept in double until it is returned.
    std::vector<double> sum(SpeakerLimits::embeddingDimensions);
    for (const auto& embedding : result.embeddings)
        std::ranges::transform(sum, SpeakerMatching::normalized(embedding.vector), sum.begin(), std::plus());
    return {{sum.begin(), sum.end()}, cleanFrames};
}

} // namespace

// Holds the service for one call, and settles what the call leaves open.
class SpeakerService::Operation {
public:
    // If this throws, the destructor does not run, so a refused second call cannot clear the busy_
    // of the first.
    Operation(SpeakerService& service, const std::stop_token& stop)
        : service_(service), forward_(stop, Forward{stop_}) {
        throwIfCancelled(stop);
        require(!service.busy_.exchange(true), SpeakerError::busy);
    }

    ~Operation() {
        // Must come before busy_ is cleared, since openRun_ has no lock and relies on busy_ to
        // keep other operations out. The registration ends later still, with the members, so a
        // forget() that waits for it finds the run already dealt with.
        service_.cancelOpenRun();
        service_.busy_ = false;
    }

    std::stop_token stop() const { return stop_.get_token(); }
    // The store gets a copy of stop_ that shares its state, so a stop from the store and one from
    // the caller reach the same token.
    void useCatalog(std::int64_t revision) { registration_ = service_.store_->registerOperation(stop_, revision); }

    Voiceprint listen(const SpeakerClip& clip, SpeakerInferenceBackend& backend, std::string_view featureDigest) {
        require(isSha256Hex(featureDigest), SpeakerError::invalidModel);
        useCatalog(clip.catalogRevision);
        return voiceprintOf(*service_.store_->audio(clip.token.source.recordingID, stop()), clip.frames, backend,
                            stop());
    }

private:
    struct Forward {
        std::stop_source target;
        void operator()() { target.request_stop(); }
    };

    SpeakerService& service_;
    std::stop_source stop_;
    // Declared after stop_, which it copies while it is being built.
    std::stop_callback<Forward> forward_;
    ScopeExit registration_;
};

SpeakerAnalysisSnapshot SpeakerService::analyze(const Uuid& recordingID, const std::string& modelDigest,
                                                Backend backend, const SpeakerProgressHandler& progress,
                                                const std::stop_token& stop) {
    Operation operation(*this, stop);
    cancelOpenRun();
    // A run left by an earlier operation that still cannot be cancelled blocks new ones.
    require(!openRun_, SpeakerError::busy);
    const auto audio = store_->audio(recordingID, stop);
    SpeakerAudioStream stream(*audio, operation.stop());
    auto token = store_->reserve(audio->source(), modelDigest);
    // Noted at once, so that a failure in any later step has the run cancelled by the Operation.
    openRun_ = token.id;
    operation.useCatalog(token.catalogRevision);

    auto* wholeRecording = dynamic_cast<SpeakerRecordingInferenceBackend*>(backend.get());
    SlotAssigner assigner(store_->catalog(), modelDigest, wholeRecording != nullptr);
    if (wholeRecording) {
        wholeRecording->prepare(*audio, progress, operation.stop());
        progress({Step::timeline});
    }
    std::size_t segments = 0;
    while (const auto window = stream.next()) {
        const auto result = backend->analyze(*window, operation.stop());
        // Keeps a window that was finished after a stop from being written.
        throwIfCancelled(operation.stop());
        segments += result.segments.size();
        require(segments <= SpeakerLimits::maximumSegments, SpeakerError::resourceLimit);
        // Each append gives the token that the next step must use.
        token = store_->append(token, *window, assigner.accept(*window, result));
        progress({wholeRecording ? Step::timeline : Step::analyzing,
                  SpeakerAnalysisProgress::percentOf(window->ownEndFrame(), analysisFrames(token.source))});
    }

    throwIfCancelled(operation.stop());
    progress({Step::saving});
    auto published = store_->publish(token);
    // The run is no longer open, so the Operation must not cancel it.
    openRun_.reset();
    return published;
}

void SpeakerService::remember(const SpeakerRememberIntent& intent, Backend backend, const std::string& featureDigest,
                              const std::stop_token& stop) {
    Operation operation(*this, stop);
    // Refuses a stale intent before the model is put to work; commitProfile checks it again when
    // it writes.
    store_->validateRemember(intent);
    const auto voice = operation.listen(intent.clip, *backend, featureDigest);
    store_->commitProfile(intent, voice.vector, featureDigest, operation.stop());
}

std::optional<SpeakerCandidate> SpeakerService::compare(const SpeakerClip& clip, Backend backend,
                                                        const std::string& featureDigest, const std::stop_token& stop) {
    Operation operation(*this, stop);
    store_->validateComparison(clip);
    const auto voice = operation.listen(clip, *backend, featureDigest);
    const auto match =
        SpeakerMatching::candidate(voice.vector, store_->catalog().templates, featureDigest, voice.cleanFrames);
    // The clip may have gone stale while the model ran. As this follows the reading of the
    // catalog, a match against a changed catalog is not returned.
    store_->validateComparison(clip);
    return match.transform(
        [&](const auto& found) { return SpeakerCandidate::of(clip.slotID, found, clip.catalogRevision); });
}

void SpeakerService::cancelOpenRun() {
    // The id is forgotten only when the cancel succeeds, and a failure does not throw, as the
    // destructor of Operation calls this.
    if (openRun_ && bestEffort("speakers", [this] { store_->cancel(*openRun_); }))
        openRun_.reset();
}

} // namespace orvane
