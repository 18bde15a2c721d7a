/*
 * Checks that a live sentence seeks to the moment in the saved recording where its sound was
 * heard. The first fixture records scripted sound through a real recorder, stores what the
 * loopback service hears, and compares the resolved ranges with the clicks in the saved file. The
 * second starts from a saved transcript and alters its document, evidence, rows or audio, to show
 * which changes cost a sentence its range. A live test calls begin, plays sound, then calls save
 * and complete; one test turns those two round because a map needs both the saved file and the
 * finished job.
 */
#include "LiveRun.h"
#include "LiveStoreFixture.h"
#include "base/Json.h"
#include "local/capture/CaptureAssetEvidenceStore.h"
#include "local/capture/CaptureRecorder.h"
#include "local/capture/SourceCaptureRecorder.h"
#include "local/live/RealtimeDocuments.h"
#include "local/live/RealtimeSeekResolution.h"
#include "local/live/RealtimeSeekStore.h"
#include "platform/database/DatabaseQueue.h"
#include "support/local/ScriptedMicrophone.h"
#include "support/local/ScriptedSources.h"

namespace orvane {
namespace {

using namespace test;
using Phase = RealtimePhase;
// The summary test at the end expects SummaryError::conflict, a different error, and so spells it
// out.
constexpr auto conflict = RealtimeError::conflict;

// Records through the real recorder while the loopback service listens, and stores what it hears.
class LiveCaptureTest : public LiveStoreFixture {
protected:
    explicit LiveCaptureTest(RealtimeBacklog backlog = RealtimeBacklog::ends, int bufferedSeconds = 18)
        : run({}, backlog, bufferedSeconds) {}

    void begin(const AudioFormat& format, bool startsNow = true) {
        microphone->format = CaptureFormat(format.sampleRate, format.channels);
        begin(std::make_unique<CaptureRecorder>(microphone, microphone, captures, CaptureRecorderOptions{run.tee}),
              startsNow);
    }

    // The job is registered first because its origin ties together the run, the stored sentences
    // and the progress. With startsNow false only the recording begins, and the test must start
    // the run itself before it calls complete.
    void begin(std::unique_ptr<ArchivingRecorder> newRecorder, bool startsNow = true) {
        run.origin = registerJob(id);
        run.callbacks.onSentence = callback<RealtimeSentence>([this](const auto& each) { store->accept(each); });
        run.callbacks.onSent = callback<std::int64_t>([this](std::int64_t sent) {
            // The pump is read before the tee, so the accepted count is never older than the
            // counts of what was converted from it.
            const auto output = run.pump->snapshot();
            store->progress(run.origin, run.tee->snapshot().acceptedSourceFrames, output.sourceFrames,
                            output.convertedFrames, sent);
        });
        recorder = std::move(newRecorder);
        // The format is taken from the recorder's snapshot, so it can be stored only after the
        // recorder has started.
        await(recorder->start(Uuid::random(), id));
        store->format(run.origin, recorder->snapshot().format.value());
        if (startsNow)
            run.start(run.reconnectingEngine());
    }

    void save() {
        EXPECT_EQ(await(recorder->stop(std::nullopt)).value().captureKind, CaptureSaveKind::complete);
        recorder.reset();
    }

    // Waits for the run to end and throws if it failed. The seal's gap goes into the finished job,
    // so a run that skipped audio is complete and still says so.
    void complete() {
        const auto seal = run.result().value();
        store->finish(run.origin, Phase::complete, seal.gap);
        store->recordCompletedStream(seal);
    }

    // After a restart.
    void expectSeeksToClicksAt(const std::vector<double>& sounded) {
        // Ranges may be off by one frame of the 16 kHz live stream, which is 62.5 microseconds,
        // whatever the rate of the recording.
        constexpr double oneLiveFrame = 1.0 / 16'000;
        // Everything below comes from a reopened library, so a map that lived only in memory would
        // not pass.
        relaunch();
        const auto document = realtimeDocuments(*library, id).at(0);
        const auto saved = savedSound(id);
        ASSERT_EQ(document.sentences.size(), sounded.size());
        for (std::size_t index = 0; index < sounded.size(); ++index) {
            const auto range = resolveRealtimeSeek(*library, document.sentences[index], document);
            // The slice reaches 0.1 s to either side of the start, so a click at the right place
            // peaks 0.1 s into it: frame 4800 at 48 kHz. This checks the range against the saved
            // sound itself, and the next check compares it with the time at which the click was
            // played. A click must therefore lie at least 0.1 s from either end of the recording.
            const auto around = saved.slice(range.start - 0.1, range.start + 0.1);
            EXPECT_NEAR(static_cast<double>(around.peakFrame()) / saved.format.sampleRate, 0.1, oneLiveFrame);
            EXPECT_NEAR(range.start, sounded[index], oneLiveFrame);
            EXPECT_EQ(range.fingerprint, library->asset(id).fingerprint);
        }
    }

    LiveRun run;
    const std::shared_ptr<ScriptedMicrophone> microphone = std::make_shared<ScriptedMicrophone>();
    std::unique_ptr<ArchivingRecorder> recorder;
};

struct SeekCalibrationTest : LiveCaptureTest, testing::WithParamInterface<AudioFormat> {};

TEST_P(SeekCalibrationTest, ASentenceSeeksToTheClickThatWasHeardAtItsTime) {
    const auto format = GetParam();
    const std::int64_t rate = format.sampleRate;
    run.service.script({{.transcribesClicks = true}});
    begin(format);
    // The 37 extra frames put the pause off the live stream's grid: at 48 kHz three source frames
    // make one live frame, and 37 is no multiple of three. The pause itself adds no time, so the
    // second click is at frame 48,000 + 37 + 24,000 = 72,037, or about 1.50077 s.
    ASSERT_TRUE(microphone->play(clicks(rate + 37, {rate / 4}, format)));
    await(recorder->pause());
    await(recorder->resume());
    ASSERT_TRUE(microphone->play(clicks(rate + 101, {rate / 2}, format)));
    save();
    complete();
    expectSeeksToClicksAt({0.25, 1.5 + 37.0 / format.sampleRate});
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekCalibrationTest,
                         testing::Values(AudioFormat{48'000, 1}, AudioFormat{48'000, 2}, AudioFormat{44'100, 2},
                                         AudioFormat{16'000, 1}),
                         [](const auto& each) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so 48 kHz stereo becomes 48000x2.
                             return fmt::format("{}x{}", each.param.sampleRate, each.param.channels);
                         });

// A run on this machine that falls behind skips what it cannot keep up with.
struct SkippingLiveCaptureTest : LiveCaptureTest, testing::WithParamInterface<AudioFormat> {
    // Three buffered seconds against ten recorded ones make a skip certain when the engine starts
    // late.
    SkippingLiveCaptureTest() : LiveCaptureTest(RealtimeBacklog::skips, 3) {}
};

// Every frame skipped is counted, so the sentences after a skip keep their times, and the map says what was skipped.
TEST_P(SkippingLiveCaptureTest, TheSentencesAfterASkipSeekToWhatWasHeardAtTheirTimes) {
    const auto format = GetParam();
    const std::int64_t rate = format.sampleRate;
    run.service.script({{.transcribesClicks = true}});
    begin(format, false);
    // The engine starts once the recording has stopped, so all but the pump's last seconds are skipped. The audio
    // comes a second at a time, as fast as the pump takes it.
    const auto sound = clicks(10 * rate + 37, {37 * rate / 4 + 11, 39 * rate / 4}, format);
    std::int64_t played = 0;
    for (int second = 0; second < 10; ++second) {
        // The last part runs to the end of the sound and so takes the 37 odd frames along: 48,037
        // at 48 kHz. Without them the accepted count would still match, but the recording would
        // end on a whole second.
        const auto part = sound.slice(second, second == 9 ? sound.seconds() : second + 1);
        ASSERT_TRUE(microphone->play(part));
        played += part.frames();
        // Acceptance alone is not enough: the tee's queue must be empty too before the next second
        // is played, or the test could outrun the pump and lose audio at the tee instead of in the
        // backlog.
        ASSERT_TRUE(waitUntil([&] {
            const auto input = run.tee->snapshot();
            return input.acceptedSourceFrames == played && input.queuedPackets == 0;
        }));
    }
    save();
    run.start(run.reconnectingEngine());
    complete();
    expectSeeksToClicksAt({9.25 + 11.0 / static_cast<double>(rate), 9.75});

    const auto document = realtimeDocuments(*library, id).at(0);
    // The gap records that audio was skipped, yet the seeks above still resolved. A network gap,
    // by contrast, costs a sentence its range.
    EXPECT_EQ(document.gap, RealtimeGapReason::discontinuity);
    const auto skipped = RealtimeSeekCalibration::skippedSpans(document);
    // One span from zero, because nothing was heard before the skip. Ten seconds less the three
    // buffered leave about seven skipped, hence the lower bound of 6.9; the upper bound is the
    // first click, which had to be heard.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].first, 0);
    EXPECT_GE(skipped[0].second, 6.9);
    EXPECT_LE(skipped[0].second, 9.25);
}

INSTANTIATE_TEST_SUITE_P(Formats, SkippingLiveCaptureTest,
                         testing::Values(AudioFormat{48'000, 1}, AudioFormat{44'100, 2}), [](const auto& each) {
                             return fmt::format("{}x{}", each.param.sampleRate, each.param.channels);
                         });

TEST_F(LiveCaptureTest, TheSameHoldsForTheMixOfMicrophoneAndSystemAudio) {
    const auto sources = std::make_shared<ScriptedSources>();
    // This silence comes ahead of the clicks in both sources and moves them by 0.1 s. The click at
    // frame 4410 of 44,100 is then expected at 0.2 s, and the one at frame 24,000 of 48,000 at 0.6
    // s.
    sources->onStart = [&] { sources->play(silence(0.1, {44'100, 1}), silence(0.1, {48'000, 2})); };
    run.service.script({{.transcribesClicks = true}});
    begin(
        std::make_unique<SourceCaptureRecorder>(CaptureSourceSelection(CaptureSourceMode::both, Uuid::random(), "会议"),
                                                microphone, sources, captures, CaptureRecorderOptions{run.tee}));
    ASSERT_TRUE(sources->play(clicks(44'100, {4410}, {44'100, 1}), clicks(48'000, {24'000}, {48'000, 2})));
    save();
    complete();
    expectSeeksToClicksAt({0.2, 0.6});
}

TEST_F(LiveCaptureTest, SavingPublishesTheMapOfAJobThatEndedFirst) {
    run.service.script({{.cues = {{0, Say{0, "一", true, 100, 200}}}}});
    begin({48'000, 1});
    ASSERT_TRUE(microphone->play(tone(440, 0.5)));
    await(recorder->pause());
    // The recorder is only paused and has not ended the live input, so the test does. The job can
    // then complete before there is a saved file to map to.
    run.tee->finish();
    complete();
    EXPECT_FALSE(realtimeDocuments(*library, id).at(0).seekMap);
    // Nothing touches the job after this point, so the map found below was published by the save.
    save();
    const auto document = realtimeDocuments(*library, id).at(0);
    EXPECT_EQ(resolveRealtimeSeek(*library, document.sentences.at(0), document).start, 0.1);
}

TEST_F(LiveCaptureTest, AServiceThatNeverAnswersCostsTheRecordingNothing) {
    run.service.script({{.silent = true}});
    begin({16'000, 1});
    // The 25 s are more than the 18 that the fixture buffers by default, so a full live side must
    // neither hold up the recorder nor shorten its file.
    ASSERT_TRUE(microphone->play(tone(440, 25, {16'000, 1})));
    save();
    // The run is still waiting for its service, which shows that the save did not wait for the
    // run.
    EXPECT_TRUE(run.job.isRunning());
    EXPECT_EQ(library->asset(id).metadata.duration(), 25);
}

class RealtimeSeekTest : public LiveStoreFixture {
protected:
    // Declaration order matters here: the document is made from the recording, and the first
    // sentence is copied from the document. Of the three sentences one has times within the second
    // of audio, one has none, and one ends at 1.0005 s, half a millisecond past the end.
    const Uuid recording = recordCapture(library.shared(), tone(440, 1)).id;
    RealtimeDocument document = saveLiveTranscript(
        *library, recording, {{"第一句。", 0.125, 0.5}, {"没有时间。"}, {"超出结尾。", 0.5, 1.0005}});
    const RealtimeSentence first = document.sentences.at(0);

    // Makes the saved file's rows, which are all that a map reads of it, say that it lasts `seconds`.
    void lengthen(const Uuid& id, double seconds) {
        auto evidence = library->database()
                            .read([&](SQLiteDatabase& db) { return CaptureAssetEvidenceStore::read(id, db); })
                            .value();
        auto& encoding = evidence.encoding;
        const auto& metadata = evidence.binding.metadata;
        encoding.sourceFrames = std::llround(seconds * encoding.sourceFormat.sampleRate());
        encoding.validFrames = std::llround(seconds * metadata.sampleRate());
        // The packets must hold the priming frames, the valid frames and a remainder that fills
        // the last one. With 1024 frames to a packet, 2500 packed frames leave a remainder of 572
        // and make 3 packets. The mask gives the remainder only while the packet size is a power
        // of two.
        const std::int64_t packed = encoding.validFrames + encoding.primingFrames;
        encoding.remainderFrames =
            static_cast<std::int32_t>(-packed & (CaptureEncodingEvidence::aacFramesPerPacket - 1));
        encoding.packetCount =
            static_cast<std::uint64_t>(packed + encoding.remainderFrames) / CaptureEncodingEvidence::aacFramesPerPacket;
        evidence.binding.metadata = AudioMetadata(metadata.sampleRate(), metadata.channelCount(), encoding.validFrames);
        // The length stands both in the asset's row and in the evidence, so both are rewritten to
        // agree. The audio file keeps its one second.
        library.sql("UPDATE audio_assets SET frames=? WHERE recording_id=?", {encoding.validFrames, id});
        library.sql("UPDATE capture_encoding_evidence SET payload=? WHERE recording_id=?",
                    {Blob{encodeJson(evidence)}, id});
        ASSERT_EQ(library->database().read([&](SQLiteDatabase& db) { return CaptureAssetEvidenceStore::read(id, db); }),
                  evidence);
    }
};

TEST_F(RealtimeSeekTest, OnlyATimedFinalSentenceOfAnIntactDocumentHasARange) {
    using RealtimeSeekCalibration::resolve;
    const auto range = resolve(first, document).value();
    EXPECT_EQ(std::tuple(range.recordingID, range.start, range.end), std::tuple(recording, 0.125, 0.5));
    EXPECT_FALSE(resolve(document.sentences[1], document));
    EXPECT_FALSE(resolve(document.sentences[2], document));

    // Each change is made to a fresh copy, so each alone must cost the range. The sentence asked
    // for stays the original one, so changing the document's text leaves it a sentence that the
    // document does not hold.
    const std::vector<void (*)(RealtimeDocument&)> changes{
        [](auto& each) { each.gap = RealtimeGapReason::network; },
        [](auto& each) { ++each.sentFrames; },
        [](auto& each) { each.sourceBinding.reset(); },
        [](auto& each) { each.sentences[0].text = "改"; },
        [](auto& each) { each.seekMap->calibrationID = "other"; },
        [](auto& each) { each.seekMap->streamZeroSourceFrame = 1; },
        [](auto& each) { each.seekMap->seal.origin.runID = Uuid::random(); },
    };
    for (int index = 0; const auto change : changes) {
        auto changed = document;
        change(changed);
        EXPECT_FALSE(resolve(first, changed)) << index++;
    }
}

TEST_F(RealtimeSeekTest, EvidenceOfAnyOtherPipelineGetsNoMap) {
    const auto evidence = realtimeSeekEvidence(*library, document.origin.jobID).value();
    // The same evidence must give an equal map, id included, or a map could not be checked by
    // making it again. The pattern wants a UUID of version 8, the version for custom contents,
    // with the standard variant.
    EXPECT_EQ(RealtimeSeekCalibration::map(evidence), document.seekMap);
    EXPECT_THAT(document.seekMap->id.string(), testing::MatchesRegex(".{14}8.{4}[89AB].*"));

    // Some changes break the agreement between seal and asset. The one of the operating system
    // alters both alike, so they still agree with each other and the map must be refused for the
    // value itself.
    const std::vector<void (*)(RealtimeSeekEvidence&)> changes{
        [](auto& each) { each.seal.sentFrames += 2; },
        [](auto& each) { ++each.seal.sourceFrames; },
        [](auto& each) { each.seal.origin.captureSessionID = Uuid::random(); },
        [](auto& each) { each.seal.conversionEvidence.reset(); },
        [](auto& each) { each.seal.conversionEvidence->leadingFrames = 16; },
        [](auto& each) { each.seal.conversionEvidence->operatingSystem = each.asset.encoding.operatingSystem = "v0"; },
        [](auto& each) { each.asset.encoding.converterLeadingFrames = 2112; },
        [](auto& each) { each.asset.encoding.primeMethodStatus = -1; },
        [](auto& each) {
            // One packet more for 1024 more priming frames keeps the packet count in step, so the
            // refusal cannot come from a sum that no longer adds up.
            each.asset.encoding.primingFrames += 1024;
            ++each.asset.encoding.packetCount;
        },
    };
    for (int index = 0; const auto change : changes) {
        auto changed = evidence;
        change(changed);
        EXPECT_FALSE(RealtimeSeekCalibration::map(changed)) << index++;
    }
}

// A many-hour stream that skipped more often than its seal keeps still gets a map that the library stores.
TEST_F(RealtimeSeekTest, AStreamThatSkippedAsOftenAsItCanKeepsItsMap) {
    // Despite its name this is in seconds: 36,000.
    constexpr double hours = 10 * 3600;
    lengthen(recording, hours);
    const std::int64_t late = std::llround((hours - 60) * RealtimeAudio::sampleRate);
    std::vector<RealtimeSkippedSpan> spans;
    // Spans of 10 to 16 frames start 75 frames apart, so none touch, and all 200 fit into one
    // second near the end. That is more than a seal keeps, so addSkippedSpan has to join some; the
    // assertion holds it to the maximum exactly.
    for (std::int64_t each = 0; each < 200; ++each)
        addSkippedSpan(spans, {late + each * 75, late + each * 75 + 10 + each % 7});
    ASSERT_EQ(spans.size(), maximumKeptSkippedSpans);
    std::vector<std::pair<double, double>> skipped;
    // The helper takes seconds, while the seal holds frames. The comparison with the published
    // seal needs each span to return to exactly the same frames.
    for (const auto& [start, end] : spans)
        skipped.emplace_back(RealtimeAudio::milliseconds(start) / 1000, RealtimeAudio::milliseconds(end) / 1000);

    const auto saved =
        saveLiveTranscript(*library, recording, {{"跳过之后。", hours - 1, hours - 0.5}}, std::nullopt, skipped);
    const auto published =
        library->database().read([&](SQLiteDatabase& db) { return RealtimeSeekStore::map(db, saved.origin.jobID); });
    ASSERT_TRUE(published);
    EXPECT_EQ(published->seal.skipped, spans);
    EXPECT_EQ(realtimeDocuments(*library, recording).back().seekMap, published);
    EXPECT_EQ(RealtimeSeekCalibration::resolve(saved.sentences[0], saved).value().start, hours - 1);
}

// A seal of an earlier build could join skips over what was heard between them: the sentences heard there cut its
// spans, so that no stretch shown without live text holds a sentence.
TEST_F(RealtimeSeekTest, NoStretchShownWithoutLiveTextHoldsASentence) {
    lengthen(recording, 60);
    const auto saved = saveLiveTranscript(
        *library, recording,
        {{"之前。", 0, 6}, {"中间。", 11, 15}, {"又一句。", 16, 20}, {"跨过。", 33, 37}, {"盖住。", 43, 46}},
        std::nullopt, {{6, 35}, {44, 45}, {50, 55}});
    using Span = std::pair<double, double>;
    // The span from 6 to 35 loses 11 to 15, 16 to 20 and everything from 33, which leaves three
    // pieces. The one from 44 to 45 lies inside a sentence and vanishes, and 50 to 55 meets none
    // and stays whole. The sentence that ends at 6 only touches a span and cuts nothing.
    EXPECT_THAT(RealtimeSeekCalibration::skippedSpans(saved),
                testing::ElementsAre(Span(6, 11), Span(15, 16), Span(20, 33), Span(50, 55)));
}

// The map of a seal that an earlier build kept, with more spans than a map of the library holds, is left out alone.
TEST_F(RealtimeSeekTest, AJobWhoseMapCannotBeStoredKeepsNoOtherJobOfTheRecordingFromItsMap) {
    constexpr double hours = 10 * 3600;
    lengthen(recording, hours);
    const auto older =
        saveLiveTranscript(*library, recording, {{"之前。", 1, 2}}, std::nullopt, {{hours - 60, hours - 59}});
    const auto later = saveLiveTranscript(*library, recording, {{"之后。", 1, 2}});
    auto seal = older.seekMap.value().seal;
    seal.skipped.clear();
    const std::int64_t late = std::llround((hours - 60) * RealtimeAudio::sampleRate);
    for (std::int64_t each = 0; std::cmp_less(each, maximumSkippedSpans); ++each)
        seal.skipped.push_back({late + each * 5'000, late + each * 5'000 + 1});
    // The seal is written straight to its row because the store refuses to replace one.
    library.sql("UPDATE realtime_seek_seals SET payload=? WHERE job_id=?",
                {Blob{encodeJson(seal)}, older.origin.jobID});
    // Moving the job back in time puts it ahead of the fixture's own document, which explains the
    // indexes below: older is 0, the fixture's is 1 and later is 2.
    library.sql("UPDATE realtime_jobs SET created_at=created_at-60 WHERE id=?", {older.origin.jobID});
    library.sql("DELETE FROM realtime_seek_maps");
    // The seal itself must still be readable, or the missing map would prove nothing about storing
    // one.
    ASSERT_TRUE(
        library->database().read([&](SQLiteDatabase& db) { return RealtimeSeekStore::seal(db, older.origin.jobID); }));

    library->database().write([&](SQLiteDatabase& db) { RealtimeSeekStore::publishForRecording(db, recording); });
    const auto documents = realtimeDocuments(*library, recording);
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0].origin, older.origin);
    EXPECT_FALSE(documents[0].seekMap);
    EXPECT_EQ(documents[2].origin, later.origin);
    EXPECT_EQ(documents[2].seekMap, later.seekMap);
    EXPECT_EQ(RealtimeSeekCalibration::resolve(later.sentences[0], documents[2]).value().start, 1);
}

TEST_F(RealtimeSeekTest, ASealIsNeverReplaced) {
    auto seal = document.seekMap->seal;
    // Recording the same seal again is accepted, so a repeated call does no harm; only a differing
    // one is a conflict.
    store->recordCompletedStream(seal);
    seal.conversionEvidence.reset();
    EXPECT_ERROR(conflict, store->recordCompletedStream(seal));
    // The seal now names a job that ended with a network gap, and is refused although that job has
    // no seal yet.
    seal.origin = saveLiveTranscript(*library, recording, {}, RealtimeGapReason::network).origin;
    EXPECT_ERROR(conflict, store->recordCompletedStream(seal));
    EXPECT_EQ(library.count("realtime_seek_seals"), 1);
}

TEST_F(RealtimeSeekTest, RowsThatNoLongerAgreeLoseTheMapButNotTheText) {
    for (const std::string damage :
         {"UPDATE realtime_jobs SET accepted_frames=accepted_frames+1 WHERE id=?",
          "UPDATE realtime_seek_seals SET payload=x'7B' WHERE job_id=?",
          "UPDATE realtime_seek_maps SET payload=json_set(CAST(payload AS TEXT),'$.id',job_id) WHERE job_id=?",
          "UPDATE realtime_jobs SET binding=NULL WHERE id=?"}) {
        // A new transcript for each kind of damage keeps one case from spoiling the next, and the
        // newest document is the last.
        const auto shown = saveLiveTranscript(*library, recording, {{"一", 0, 0.5}});
        library.sql(damage, {shown.origin.jobID});
        const auto stored = realtimeDocuments(*library, recording).back();
        EXPECT_EQ(stored.sentences, shown.sentences);
        EXPECT_FALSE(stored.seekMap) << damage;
        // The document in hand still carries its map from before the damage, so the seek has to
        // consult the stored rows and not just what it is given.
        EXPECT_ERROR(conflict, resolveRealtimeSeek(*library, shown.sentences[0], shown)) << damage;
    }
}

TEST_F(RealtimeSeekTest, ASeekIsRefusedForAnInventedSentenceOrChangedAudio) {
    auto invented = document;
    // The sentence and the document that holds it change together and agree with each other; only
    // the library's stored copy contradicts them.
    invented.sentences[0].beginMilliseconds = 0;
    EXPECT_ERROR(conflict, resolveRealtimeSeek(*library, invented.sentences[0], invented));

    // The same seek succeeds just before the byte is flipped, so the changed file alone explains
    // the refusal.
    EXPECT_EQ(resolveRealtimeSeek(*library, first, document).start, 0.125);
    flipByte(library->audioURL(recording));
    EXPECT_ERROR(conflict, resolveRealtimeSeek(*library, first, document));
}

TEST_F(RealtimeSeekTest, AQuoteSeeksOnlyToTheSentenceThatItsSummaryWasMadeFrom) {
    // Builds a manifest whose single part is the first sentence, with a seek over the whole of its
    // text. Only the job and the start time vary between cases.
    const auto manifestOf = [&](const Uuid& jobID, double start) {
        const SummarySeek seek{first.text, start, 0.5, 0, std::ssize(first.text)};
        return SummaryManifest::make({.recordingID = recording,
                                      .kind = SummarySourceKind::live,
                                      .version = jobID.string() + "/1",
                                      .audioFingerprint = library->asset(recording).fingerprint,
                                      .parts = {{"sentence-0", first.text, {seek}, std::nullopt}},
                                      .scope = std::nullopt});
    };
    const auto seek = [&](const SummaryManifest& manifest, const SummaryManifest& current, std::string quote = "一句") {
        return resolveRealtimeSummarySeek(*library, {manifest.units.at(0).id, std::move(quote)}, manifest,
                                          [&] { return current; });
    };
    const auto good = manifestOf(document.origin.jobID, 0.125);
    const auto moved = manifestOf(document.origin.jobID, 0.126);
    const auto foreign = manifestOf(Uuid::random(), 0.125);
    EXPECT_EQ(seek(good, good), RealtimeSeekCalibration::resolve(first, document));
    // In turn: a quote that the text does not contain, a manifest that is no longer the current
    // one, a current manifest whose start of 0.126 differs from the document's 0.125, and a job
    // that the library does not have.
    EXPECT_ERROR(SummaryError::conflict, seek(good, good, "别的"));
    EXPECT_ERROR(SummaryError::conflict, seek(good, moved));
    EXPECT_ERROR(SummaryError::conflict, seek(moved, moved));
    EXPECT_ERROR(SummaryError::conflict, seek(foreign, foreign));
}

} // namespace
} // namespace orvane
