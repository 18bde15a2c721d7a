/*
 * Runs a whole recording through the native library once and answers window requests from the
 * stored result. prepare() borrows the model under a lease, streams the audio in, and keeps the
 * segments only after the model and the audio have been checked again. analyze() does no
 * inference: it projects that result onto the window, so prepare() must have succeeded first.
 */
#include "local/speakers/NemotronSpeakerAdapter.h"

#include "base/Error.h"
#include "base/ScopeExit.h"
#include "core/speakers/SpeakerError.h"
#include "local/speakers/SpeakerAudioStream.h"
#include "local/speakers/SpeakerModelStore.h"

#include <cmath>

namespace orvane {

namespace {

using enum SpeakerError;
using Step = SpeakerAnalysisProgress::Step;

constexpr double rate = SpeakerLimits::sampleRate;
// The library's step, by which an end may pass the audio.
constexpr double tolerance = 0.08;
constexpr int speakers = 8;

using Library = std::unique_ptr<orvane_diar, void (*)(orvane_diar*)>;

} // namespace

// Times in seconds become whole frames, the start rounded down and the end up, so that no speech
// is cut. For 16,000 frames at 16 kHz the audio ends at 1 s: a record from 0.5 to 1.05 s is within
// the tolerance and becomes 8,000 to 16,000, as the end is clamped. One bad record fails the whole
// result.
SpeakerRecordingResult NemotronSpeakerOutput::validated(std::span<const orvane_diar_segment> records,
                                                        std::int64_t frames) {
    require(frames >= 1 && records.size() <= SpeakerLimits::maximumSegments, resourceLimit);
    const double end = static_cast<double>(frames) / rate;
    std::vector<SpeakerSegment> segments;
    for (const auto& record : records) {
        require(std::isfinite(record.start) && std::isfinite(record.end) && record.start >= 0 && record.start < end &&
                    record.start < record.end && record.end <= end + tolerance && record.speaker >= 1 &&
                    record.speaker <= speakers,
                invalidOutput);
        segments.push_back({fmt::format("nvidia-{}", record.speaker),
                            static_cast<std::int64_t>(std::floor(record.start * rate)),
                            std::min(frames, static_cast<std::int64_t>(std::ceil(record.end * rate)))});
    }
    return {std::move(segments), frames, {}};
}

std::optional<std::filesystem::path> NemotronSpeakerAdapter::runtimeIn(const std::filesystem::path& bundle) {
    auto library = bundle / "lib/orvane/libnemo_speech_asr_c.so.1";
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error))
        return std::nullopt;
    return library;
}

NemotronSpeakerAdapter::NemotronSpeakerAdapter(std::shared_ptr<SpeakerModelStore> models, std::filesystem::path runtime)
    : models_(std::move(models)), runtime_(std::move(runtime)) {}

void NemotronSpeakerAdapter::prepare(const SpeakerAudioDescriptor& audio, const SpeakerProgressHandler& progress,
                                     const std::stop_token& stop) {
    // The result is set only at the end, so a failed or cancelled run leaves it empty and
    // prepare() may be called again.
    require(!result_, busy);
    const auto lease = models_->lease();
    const ScopeExit released([&] { lease->release(); });
    require(lease->manifest().kind() == SpeakerModelKind::nemotron && runtime_.is_absolute(), invalidModel);
    throwIfCancelled(stop);
    lease->verify();
    auto result = process(audio, lease->directory() / SpeakerModelManifest::nemotronPath, runtime_, progress, stop);
    throwIfCancelled(stop);
    // Checked a second time because the library read the model by its path during the run; a
    // change meanwhile must not yield a result.
    lease->verify();
    audio.validate(false, stop);
    result_ = std::move(result);
}

SpeakerRecordingResult NemotronSpeakerAdapter::process(const SpeakerAudioDescriptor& audio,
                                                       const std::filesystem::path& model,
                                                       const std::filesystem::path& runtime,
                                                       const SpeakerProgressHandler& progress,
                                                       const std::stop_token& stop) {
    // Closed on every way out, exceptions included; the deleter is not called for null.
    const Library library(orvane_diar_open(runtime.c_str(), model.c_str()), orvane_diar_close);
    require(library != nullptr, invalidModel);
    const double total = audio.source().metadata.duration() * rate;
    const auto report = [&](SpeakerAnalysisProgress step) {
        if (progress)
            progress(step);
    };

    std::int64_t pushed = 0;
    SpeakerAudioStream stream(audio, stop);
    while (const auto window = stream.next()) {
        throwIfCancelled(stop);
        // Windows overlap but the library must hear each frame once, so only what lies past
        // `pushed` goes in. The second window starts at 400,000 when 480,000 frames are pushed, so
        // its first 80,000 samples are skipped. A gap, or a window with nothing new, is refused.
        require(window->startFrame <= pushed && pushed < window->endFrame(), invalidSource);
        const auto fresh = std::span(window->samples).subspan(static_cast<std::size_t>(pushed - window->startFrame));
        require(orvane_diar_push(library.get(), fresh.data(), fresh.size()) == 0, invalidOutput);
        throwIfCancelled(stop);
        audio.validate(false, stop);
        pushed = window->endFrame();
        report({Step::analyzing, SpeakerAnalysisProgress::percentOf(static_cast<double>(pushed), total)});
    }
    throwIfCancelled(stop);
    report({Step::grouping});
    // A recording without frames fails here, before the library is asked to finish.
    require(pushed >= 1 && orvane_diar_finish(library.get()) == 0, invalidOutput);
    throwIfCancelled(stop);

    std::size_t count = 0;
    // The first call only asks for the number, which is limited before memory is reserved; the
    // second fills the records and must write exactly as many.
    require(orvane_diar_segments(library.get(), nullptr, 0, &count) == 0, invalidOutput);
    require(count <= SpeakerLimits::maximumSegments, resourceLimit);
    std::vector<orvane_diar_segment> records(count);
    std::size_t written = 0;
    require(orvane_diar_segments(library.get(), records.data(), count, &written) == 0 && written == count,
            invalidOutput);
    return NemotronSpeakerOutput::validated(records, pushed);
}

SpeakerWindowResult NemotronSpeakerAdapter::analyze(const SpeakerWindow& window, const std::stop_token& stop) {
    throwIfCancelled(stop);
    require(result_.has_value(), invalidModel);
    return result_->project(window);
}

} // namespace orvane
