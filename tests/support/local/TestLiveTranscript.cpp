/*
 * Gives tests recordings with capture evidence and live transcripts to go with them.
 * recordCapture() drives the real recorder with a scripted microphone; saveLiveTranscript() writes
 * a job, its sentences and, for a complete run, its seek data in one database write, then reads
 * the document back. The seal built by sealOf() ties these rows together through its origin and
 * frame counts. hurryUntil() serves tests of a live run, by moving a manual clock.
 */
#include "support/local/TestLiveTranscript.h"

#include "base/Json.h"
#include "core/live/RealtimeAudio.h"
#include "local/capture/CaptureAssetEvidenceStore.h"
#include "local/capture/CaptureRecorder.h"
#include "local/live/RealtimeDocuments.h"
#include "local/live/RealtimePCMConverter.h"
#include "local/live/RealtimeSeekStore.h"
#include "platform/database/DatabaseQueue.h"
#include "support/base/Testing.h"
#include "support/core/TestProviders.h"
#include "support/local/ScriptedMicrophone.h"

namespace orvane::test {

namespace {

// Describes a stream that sent all of its source, with the length converted to the realtime rate:
// 96000 frames at 48000 Hz are two seconds, so twice RealtimeAudio::sampleRate is sent. The
// converter evidence comes from a tee that knows the format but has been given no audio.
RealtimeStreamSeal sealOf(const RealtimeOrigin& origin, const CaptureFormat& format, std::int64_t frames) {
    RealtimeCaptureTee tee;
    tee.configure(format);
    return {origin, format, frames, std::llround(format.seconds(frames) * RealtimeAudio::sampleRate),
            RealtimePCMConverter(tee, false).evidence()};
}

void insertJob(SQLiteDatabase& db, const RealtimeStreamSeal& seal, const RealtimeSourceBinding& binding,
               std::optional<RealtimeGapReason> gap) {
    // Only a gap that the seal doesn't have itself makes the job interrupted. With `skipped` spans
    // and no `gap`, the job is complete and stores the seal's discontinuity.
    const bool interrupted = gap && gap != seal.gap;
    gap = gap.or_else([&] { return seal.gap; });
    const auto& origin = seal.origin;
    const auto configuration =
        keyedConfiguration(ProviderFields(ProviderPurpose::realtime), origin.configurationRevision);
    // No columns are named, so the values must keep the order of the table's definition.
    db.run("INSERT INTO realtime_jobs VALUES(?,?,?,?,NULL,?,?,?,1,?,?,?,?,?,?,?,?)",
           {origin.jobID, origin.captureSessionID, origin.taskID, origin.runID, Blob{configuration.encoded()},
            RealtimeAudio::profile, interrupted ? RealtimePhase::interrupted : RealtimePhase::complete,
            seal.sourceFrames, seal.sourceFrames, seal.sentFrames, seal.sentFrames,
            gap.transform([](auto reason) { return std::to_underlying(reason); }), Blob{encodeJson(binding)},
            Date::now(), Blob{encodeJson(seal.sourceFormat)}});
}

} // namespace

LocalRecording recordCapture(const std::shared_ptr<LocalLibrary>& library, const Sound& sound) {
    const auto microphone = std::make_shared<ScriptedMicrophone>();
    // Set before the start, because that is when the microphone's format is asked for.
    microphone->format = CaptureFormat(sound.format.sampleRate, sound.format.channels);
    // The one microphone is passed twice: as the capture backend and as the client that answers
    // for permission.
    CaptureRecorder recorder(microphone, microphone, std::make_shared<CaptureLibrary>(library));
    await(recorder.start(Uuid::random(), Uuid::random()));
    EXPECT_TRUE(microphone->play(sound));
    return await(recorder.stop(std::nullopt)).value();
}

RealtimeDocument saveLiveTranscript(const LocalLibrary& library, const Uuid& recordingID,
                                    const std::vector<LiveLine>& lines, std::optional<RealtimeGapReason> gap,
                                    const std::vector<std::pair<double, double>>& skipped) {
    const auto asset = library.asset(recordingID);
    const RealtimeOrigin origin{Uuid::random(), recordingID, Uuid::random(), Uuid::random(), 1};
    return library.database().write([&](SQLiteDatabase& db) {
        const auto evidence = CaptureAssetEvidenceStore::read(recordingID, db);
        // A recording without capture evidence is described from its asset's metadata, as one
        // channel.
        auto seal = evidence ? sealOf(origin, evidence->encoding.sourceFormat, evidence->encoding.sourceFrames)
                             : sealOf(origin, {asset.metadata.sampleRate(), 1}, asset.metadata.frameCount());
        for (const auto& [start, end] : skipped) {
            // Spans are kept in frames at the realtime rate, so 1.5 seconds becomes one and a half
            // times RealtimeAudio::sampleRate.
            seal.gap = RealtimeGapReason::discontinuity;
            seal.skipped.push_back(
                {std::llround(start * RealtimeAudio::sampleRate), std::llround(end * RealtimeAudio::sampleRate)});
        }
        insertJob(db, seal, {recordingID, asset.fingerprint, asset.metadata}, gap);
        for (std::int64_t id = 0; const auto& line : lines) {
            // Sentences are numbered from 0 in the order of `lines`, and their times go from
            // seconds to milliseconds: 1.25 becomes 1250.
            const RealtimeSentence sentence(id++, line.text, true, line.start * 1000, line.end * 1000, origin);
            db.run("INSERT INTO realtime_sentences VALUES(?,?,1,?)",
                   {origin.jobID, sentence.sentenceID, Blob{encodeJson(sentence)}});
        }
        // The exact opposite of `interrupted` in insertJob(), so an interrupted job gets no seek
        // data.
        if (!gap || gap == seal.gap) {
            RealtimeSeekStore::record(db, seal);
            RealtimeSeekStore::publish(db, origin.jobID);
        }
        return realtimeDocument(db, origin.jobID);
    });
}

bool hurryUntil(ManualClock& clock, const std::function<bool()>& condition) {
    // Two packets' worth of audio. Deadlines further off than this are not skipped to, so a long
    // timeout doesn't fire just because the run is briefly idle.
    constexpr auto longestSleep = 2 * RealtimeAudio::duration(RealtimeAudio::packetFrames);
    return waitUntil([&] {
        if (condition())
            return true;
        // Moves at most to the nearest deadline in each poll, so the condition is looked at
        // between any two. A deadline already past would give a negative step, which is raised to
        // zero.
        if (const auto next = clock.nextDeadline(); next && *next - clock.now() <= longestSleep)
            clock.advance(std::max(*next - clock.now(), Duration::zero()));
        return false;
    });
}

} // namespace orvane::test
