/*
 * Runs the toolkit's speaker model on audio and turns its answer, given in seconds, into labelled
 * segments and voiceprints in frames. Control goes from a lease on the model through
 * SpeakerToolkitProcess to a step that trims the toolkit's padding, and then to checks that refuse
 * bad labels, times or vectors. SpeakerSDKAdapter does this for one window at a time.
 * RecordingSpeakerSDKAdapter does it once for a whole recording in prepare(), and cuts later
 * windows out of the stored SpeakerRecordingResult; until then it passes windows to a
 * SpeakerSDKAdapter of its own.
 */
#include "local/speakers/SpeakerSDKAdapter.h"

#include "base/Error.h"
#include "base/Json.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "core/speakers/SpeakerError.h"
#include "core/speakers/SpeakerMatching.h"
#include "local/speakers/SpeakerAudioStream.h"
#include "local/speakers/SpeakerModelStore.h"
#include "local/speakers/SpeakerToolkitProcess.h"
#include "platform/files/Files.h"

#include <cmath>
#include <set>

namespace orvane {

namespace {

using enum SpeakerError;
using Step = SpeakerAnalysisProgress::Step;

// A double, so that a frame count divided by it keeps its fraction of a second.
constexpr double rate = SpeakerLimits::sampleRate;
// One frame of the toolkit's segmentation, in seconds.
constexpr double toolkitFrame = 0.01697792869269949;
constexpr std::size_t labelBytes = 128;
// The toolkit gives no PLDA projection and no quality score; the checks that follow need values.
constexpr double constantRho = 1.0;

bool isLabel(std::string_view label) {
    return !label.empty() && label.size() <= labelBytes && !text::containsScalar(label, text::isControl);
}

// An empty span fails, while an end exactly on the limit passes. NaN and infinity are refused
// here, before a cast to an integer could meet them.
bool isTimed(double start, double end, double limit) {
    return std::isfinite(start) && std::isfinite(end) && start >= 0 && start < end && end <= limit;
}

// Starts round down and ends round up, so that a very short span still covers a frame: at 16,000
// frames a second, 0.50001 s to 0.50002 s is 8000.16 to 8000.32 and becomes 8000 to 8001.
std::int64_t startFrameOf(double seconds) {
    return static_cast<std::int64_t>(std::floor(seconds * rate));
}

std::int64_t endFrameOf(double seconds) {
    return static_cast<std::int64_t>(std::ceil(seconds * rate));
}

// Fills in only an empty rho. One with the wrong number of values is returned as it is, for
// requireRho to refuse.
std::vector<double> rhoFor(const SpeakerSDKEmbedding& embedding) {
    return embedding.rho.empty() ? std::vector<double>(SpeakerLimits::rhoDimensions, constantRho) : embedding.rho;
}

// The end is exclusive, so it may equal the number of frames.
bool isSound(const SpeakerSegment& segment, std::int64_t frames) {
    return isLabel(segment.label) && segment.startFrame >= 0 && segment.startFrame < segment.endFrame &&
           segment.endFrame <= frames;
}

void requireRho(const std::vector<double>& rho) {
    require(rho.size() == SpeakerLimits::rhoDimensions &&
                std::ranges::all_of(rho, [](double value) { return std::isfinite(value); }),
            invalidOutput);
}

} // namespace

double SpeakerSDKPaddedTimeline::paddedEnd(std::int64_t sampleCount) {
    // Starts at 10 s and grows in steps of 2 s, by whole-number division. For 160,000 samples,
    // 159,999 / 32,000 gives 4, so 2 * 4 + 10 = 18 s, which the next line rounds up to 1061
    // toolkit frames, about 18.014 s. Subtracting 1 keeps an exact multiple in the lower step:
    // 32,000 samples give 10 s, 32,001 give 12 s.
    const double seconds = 2.0 * static_cast<double>((sampleCount - 1) / 32'000) + 10;
    return std::ceil(seconds / toolkitFrame) * toolkitFrame;
}

SpeakerSDKOutput SpeakerSDKPaddedTimeline::supported(SpeakerSDKOutput output, std::int64_t sampleCount) {
    require(sampleCount >= 1 && sampleCount <= SpeakerLimits::windowFrames &&
                output.segments.size() <= SpeakerLimits::maximumWindowResults &&
                output.embeddings.size() <= SpeakerLimits::maximumWindowResults,
            resourceLimit);
    const double padded = paddedEnd(sampleCount);
    const double real = static_cast<double>(sampleCount) / rate;
    SpeakerSDKOutput trimmed;
    // Each item is checked against the padded end before it may be dropped, so one bad item fails
    // the whole answer even if it lies in the padding.
    for (auto& segment : output.segments) {
        require(isLabel(segment.label) && isTimed(segment.start, segment.end, padded) && std::isfinite(segment.quality),
                invalidOutput);
        // With 160,000 samples the real end is 10 s: a segment from 9.5 s to 11 s is kept as 9.5 s
        // to 10 s, and one that starts at 10 s is dropped.
        if (segment.start >= real)
            continue;
        segment.end = std::min(segment.end, real);
        trimmed.segments.push_back(std::move(segment));
    }
    for (auto& embedding : output.embeddings) {
        embedding.rho = rhoFor(embedding);
        require(isLabel(embedding.label) && isTimed(embedding.start, embedding.end, padded), invalidOutput);
        requireRho(embedding.rho);
        // Called only for the exception it throws on a bad vector; the vector itself goes on as it
        // came.
        SpeakerMatching::normalized(embedding.vector);
        // A voiceprint cannot be cut like a segment, since its vector stands for the whole span,
        // so one that reaches into the padding is left out.
        if (embedding.end <= real)
            trimmed.embeddings.push_back(std::move(embedding));
    }
    return trimmed;
}

SpeakerRecordingResult::SpeakerRecordingResult(std::vector<SpeakerSegment> segments, std::int64_t frames,
                                               std::vector<SpeakerEmbedding> embeddings)
    : segments_(std::move(segments)), frames_(frames), embeddings_(std::move(embeddings)) {
    require(frames_ >= 1 && segments_.size() <= SpeakerLimits::maximumSegments &&
                embeddings_.size() <= SpeakerLimits::maximumSegments,
            resourceLimit);
    // These are views into segments_, so they must be counted before the sort below moves the
    // strings.
    std::set<std::string_view> labels;
    for (const auto& segment : segments_)
        labels.insert(segment.label);
    require(labels.size() <= SpeakerLimits::maximumSlots, resourceLimit);
    require(std::ranges::all_of(segments_, [&](const auto& segment) { return isSound(segment, frames_); }),
            invalidOutput);
    for (const auto& embedding : embeddings_) {
        require(isSound(embedding, frames_), invalidOutput);
        requireRho(embedding.rho);
        SpeakerMatching::normalized(embedding.vector);
    }
    std::ranges::stable_sort(segments_, [](const SpeakerSegment& a, const SpeakerSegment& b) {
        return std::tie(a.startFrame, a.label) < std::tie(b.startFrame, b.label);
    });
}

SpeakerWindowResult SpeakerRecordingResult::project(const SpeakerWindow& window) const {
    const auto start = window.startFrame;
    const auto end = window.endFrame();
    require(start >= 0 && end <= frames_, invalidOutput);
    SpeakerWindowResult result;
    std::set<std::string_view> speaking;
    for (const auto& segment : segments_) {
        // For a window of frames 480,000 to 960,000, a segment from 470,000 to 500,000 becomes 0
        // to 20,000. One that only touches the window's edge has low equal to high and is left
        // out.
        const auto low = std::max(segment.startFrame, start);
        const auto high = std::min(segment.endFrame, end);
        if (low < high) {
            result.segments.push_back({segment.label, low - start, high - start});
            speaking.insert(segment.label);
        }
    }
    for (const auto& embedding : embeddings_) {
        if (embedding.startFrame < start || embedding.endFrame > end || !speaking.contains(embedding.label))
            continue;
        // A copy, because the same result answers further windows.
        auto shifted = embedding;
        shifted.startFrame -= start;
        shifted.endFrame -= start;
        result.embeddings.push_back(std::move(shifted));
    }
    result.validate(window.frameCount());
    return result;
}

SpeakerSDKAdapter::SpeakerSDKAdapter(std::shared_ptr<SpeakerModelStore> models, float threshold)
    : models_(std::move(models)), threshold_(threshold) {}

SpeakerSDKAdapter::~SpeakerSDKAdapter() {
    if (lease_)
        lease_->release();
}

SpeakerWindowResult SpeakerSDKAdapter::validated(const SpeakerSDKOutput& output, std::int64_t frameCount) {
    require(output.segments.size() <= SpeakerLimits::maximumWindowResults &&
                output.embeddings.size() <= SpeakerLimits::maximumWindowResults,
            resourceLimit);
    // There is no allowance for padding here, so toolkit output has to go through supported()
    // first.
    const double limit = static_cast<double>(frameCount) / rate;
    SpeakerWindowResult result;
    std::set<std::string_view> labels;
    for (const auto& segment : output.segments) {
        require(std::isfinite(segment.quality) && isTimed(segment.start, segment.end, limit), invalidOutput);
        result.segments.push_back({segment.label, startFrameOf(segment.start), endFrameOf(segment.end)});
        labels.insert(segment.label);
    }
    for (const auto& embedding : output.embeddings) {
        const auto rho = rhoFor(embedding);
        require(isTimed(embedding.start, embedding.end, limit) && isLabel(embedding.label), invalidOutput);
        requireRho(rho);
        SpeakerMatching::normalized(embedding.vector);
        // A voiceprint whose label has no segment is still checked, then left out without an
        // error.
        if (labels.contains(embedding.label))
            result.embeddings.push_back(
                {{embedding.label, startFrameOf(embedding.start), endFrameOf(embedding.end)}, embedding.vector, rho});
    }
    result.validate(frameCount);
    return result;
}

SpeakerWindowResult SpeakerSDKAdapter::analyze(const SpeakerWindow& window, const std::stop_token& stop) {
    throwIfCancelled(stop);
    // If lease() throws, lease_ stays empty and the next window tries again.
    if (!lease_)
        lease_ = models_->lease();
    lease_->verify();
    throwIfCancelled(stop);
    SpeakerToolkitProcess toolkit(*lease_, threshold_, stop);
    toolkit.push(window.samples);
    auto output = SpeakerSDKPaddedTimeline::supported(toolkit.finish({}), window.frameCount());
    throwIfCancelled(stop);
    // Verified again after the run, so that no answer is given from a model that changed while it
    // was in use.
    lease_->verify();
    return validated(output, window.frameCount());
}

// Declaration order matters: models_ is set before enrollment_, which must copy the member because
// the parameter has been moved from by then.
RecordingSpeakerSDKAdapter::RecordingSpeakerSDKAdapter(std::shared_ptr<SpeakerModelStore> models, float threshold)
    : models_(std::move(models)), threshold_(threshold), enrollment_(models_, threshold) {}

void RecordingSpeakerSDKAdapter::prepare(const SpeakerAudioDescriptor& audio, const SpeakerProgressHandler& progress,
                                         const std::stop_token& stop) {
    require(!result_, busy);
    // A first check on the stated duration, before the model is leased or audio is read. The
    // frames that really arrive are checked again in the loop.
    const auto expected = audio.source().metadata.duration() * rate;
    require(std::isfinite(expected) && expected <= static_cast<double>(longestRecording), resourceLimit);
    const auto lease = models_->lease();
    // The toolkit is declared later and so destroyed first; the lease is released only after that,
    // also when something throws.
    const ScopeExit released([&] { lease->release(); });
    throwIfCancelled(stop);
    lease->verify();

    SpeakerToolkitProcess toolkit(*lease, threshold_, stop);
    std::int64_t written = 0;
    SpeakerAudioStream stream(audio, stop);
    while (const auto window = stream.next()) {
        // Windows may overlap, but must not leave a gap or end before what has been written.
        require(window->startFrame <= written && written <= window->endFrame() &&
                    window->endFrame() <= longestRecording,
                resourceLimit);
        // Skips what an earlier window has already given. With 480,000 frames written and a window
        // of 400,000 to 880,000, the first 80,000 samples are passed over.
        toolkit.push(std::span(window->samples).subspan(static_cast<std::size_t>(written - window->startFrame)));
        written = window->endFrame();
    }
    require(written >= 1, invalidSource);
    // Once done reaches total, grouping is reported instead, without a percentage. The handler may
    // be empty here.
    const auto output = toolkit.finish([&](int done, int total) {
        if (progress)
            progress(done < total
                         ? SpeakerAnalysisProgress{Step::analyzing, SpeakerAnalysisProgress::percentOf(done, total)}
                         : SpeakerAnalysisProgress{Step::grouping});
    });
    throwIfCancelled(stop);
    require(output.segments.size() <= SpeakerLimits::maximumSegments &&
                output.embeddings.size() <= SpeakerLimits::maximumSegments,
            resourceLimit);
    require(!output.segments.empty(), noSpeech);

    const double padded = SpeakerSDKPaddedTimeline::paddedEnd(written);
    const double real = static_cast<double>(written) / rate;
    std::vector<SpeakerSegment> segments;
    for (const auto& segment : output.segments) {
        require(isTimed(segment.start, segment.end, padded), invalidOutput);
        // An end in the padding, or rounded up past the last sample, is brought back to written.
        // Labels and vectors are checked by the SpeakerRecordingResult constructor below.
        if (segment.start < real)
            segments.push_back(
                {segment.label, startFrameOf(segment.start), std::min(written, endFrameOf(segment.end))});
    }
    std::vector<SpeakerEmbedding> embeddings;
    for (const auto& embedding : output.embeddings) {
        require(isTimed(embedding.start, embedding.end, padded), invalidOutput);
        if (embedding.end <= real)
            embeddings.push_back({{embedding.label, startFrameOf(embedding.start), endFrameOf(embedding.end)},
                                  embedding.vector,
                                  rhoFor(embedding)});
    }
    SpeakerRecordingResult result(std::move(segments), written, std::move(embeddings));
    // Model and audio are checked again after the long run, and result_ is set last, so a failure
    // leaves the adapter unprepared and prepare() can be called again.
    lease->verify();
    audio.validate(false, stop);
    result_ = std::move(result);
}

SpeakerWindowResult RecordingSpeakerSDKAdapter::analyze(const SpeakerWindow& window, const std::stop_token& stop) {
    throwIfCancelled(stop);
    // From here on only the window's frame range counts; its samples are not heard again.
    if (result_)
        return result_->project(window);
    const auto count = window.frameCount();
    if (count >= shortestClip)
        return enrollment_.analyze(window, stop);
    // A clip of 100,000 samples fills the 320,000 three times and then a fifth of a fourth.
    std::vector<float> repeated(static_cast<std::size_t>(shortestClip));
    for (std::size_t index = 0; index < repeated.size(); ++index)
        repeated[index] = window.samples[index % window.samples.size()];
    auto heard = enrollment_.analyze(SpeakerWindow(window.startFrame, std::move(repeated), window.isLast), stop);
    SpeakerWindowResult result;
    // Keeps what was heard in the first pass. With 100,000 frames, a segment from 90,000 to
    // 130,000 ends at 100,000, and one that starts there is dropped.
    for (auto& segment : heard.segments)
        if (segment.startFrame < count)
            result.segments.push_back({segment.label, segment.startFrame, std::min(segment.endFrame, count)});
    for (auto& embedding : heard.embeddings)
        if (embedding.startFrame < count) {
            // Shortened, where the other paths leave such a voiceprint out: the sound past count
            // is the same clip again, so the vector still comes from its samples.
            embedding.endFrame = std::min(embedding.endFrame, count);
            result.embeddings.push_back(std::move(embedding));
        }
    return result;
}

float speakerClusteringThreshold(const std::filesystem::path& settingsFile) {
    const auto settings = parseJson(readFile(settingsFile, 4096));
    const auto threshold = field<double>(settings, "threshold");
    // Both ends are excluded, and NaN fails as well, since comparisons with it are false.
    require(threshold > 0 && threshold < 2, JsonError::outOfRange);
    return static_cast<float>(threshold);
}

} // namespace orvane
