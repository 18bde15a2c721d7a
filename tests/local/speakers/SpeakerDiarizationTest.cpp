/*
 * Drives the whole speaker analysis with the toolkit adapter on synthetic conversations, from the
 * audio through SpeakerService to what the store publishes. The models are made once for the
 * suite, while each test has its own library and store, and each analysis gets a new backend. The
 * tests follow an analysis into corrections, remembered voices and suggestions in a later
 * recording. They also end one midway, by cancelling and by killing the process, and check that
 * the earlier result still stands and can be worked on.
 */
#include "core/speakers/SpeakerError.h"
#include "local/library/RecordingDeletion.h"
#include "local/speakers/SpeakerModelStore.h"
#include "local/speakers/SpeakerSDKAdapter.h"
#include "local/speakers/SpeakerService.h"
#include "support/base/Testing.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TestLibrary.h"
#include "support/local/ToneSpeakerModels.h"

#include <csignal>
#include <thread>

namespace orvane::test {
namespace {

using enum SpeakerError;
using testing::IsEmpty;
using testing::SizeIs;

constexpr std::int64_t second = SpeakerLimits::sampleRate;

struct Diarization : testing::Test {
    // The models are shared by the tests of this suite, so a test must leave them usable for the
    // next one, with no lease still held.
    static void SetUpTestSuite() { models = std::make_unique<ToneSpeakerModels>(); }
    static void TearDownTestSuite() { models.reset(); }

    static std::unique_ptr<RecordingSpeakerSDKAdapter> backend() {
        return std::make_unique<RecordingSpeakerSDKAdapter>(models->store, 0.5f);
    }
    SpeakerAnalysisSnapshot
    analyze(const Uuid& id, const SpeakerProgressHandler& progress = [](auto) {}, const std::stop_token& stop = {}) {
        // A failed analysis comes out as an exception, which the tests match by its SpeakerError
        // or as a cancellation.
        return SpeakerService(store).analyze(id, digest(), backend(), progress, stop);
    }
    static const std::string& digest() { return models->store->digest(); }

    static inline std::unique_ptr<ToneSpeakerModels> models;
    TestLibrary library;
    std::shared_ptr<SpeakerStore> store = std::make_shared<SpeakerStore>(library.shared());
};

TEST_F(Diarization, TwoVoicesAreTwoSpeakersAndATurnAcrossAWindowEdgeIsOne) {
    // The second voice starts after 0.5 + 12 + 1 = 13.5 s and lasts 22 s, to 35.5 s. If its parts
    // on the two sides of a window edge were not joined, there would be more than two turns.
    const auto id = library.add("两人", conversation({{0, 0.5}, {300, 12}, {0, 1}, {1200, 22}, {0, 0.5}})).id;
    std::vector<SpeakerAnalysisProgress::Step> steps;
    const auto analysis = analyze(id, [&](SpeakerAnalysisProgress progress) { steps.push_back(progress.step); });
    ASSERT_THAT(analysis.slots, SizeIs(2));
    ASSERT_THAT(analysis.turns, SizeIs(2));
    EXPECT_NE(analysis.turns[0].speakerID, analysis.turns[1].speakerID);
    EXPECT_NEAR(analysis.turns[1].startFrame, 13.5 * second, 0.1 * second);
    EXPECT_NEAR(analysis.turns[1].endFrame, 35.5 * second, 0.1 * second);
    EXPECT_NE(std::ranges::find(steps, SpeakerAnalysisProgress::Step::analyzing), steps.end());
    EXPECT_EQ(steps.back(), SpeakerAnalysisProgress::Step::saving);
}

TEST_F(Diarization, SilenceIsNoSpeech) {
    const auto id = library.add("安静", conversation({{0, 8}})).id;
    EXPECT_ERROR(noSpeech, analyze(id));
    // A failure publishes nothing, so the recording still counts as one without an analysis.
    EXPECT_EQ(store->published(id), std::nullopt);
}

TEST_F(Diarization, AnEnrolledVoiceIsSuggestedInAnotherRecordingAndAnotherVoiceIsNot) {
    const auto first = analyze(library.add("第一场", conversation({{300, 8}, {0, 1}, {1200, 8}})).id);
    const auto slot = first.turns[0].speakerID;
    // The edit returns a new snapshot, and it is that one's token, not the first one's, that goes
    // with the request to remember the voice. The range taken is 7 s of the 8 s turn.
    const auto named =
        store->edit(first.token, SpeakerEdits::Assign{.slotID = slot, .name = "小林", .createPerson = true});
    SpeakerService(store).remember(
        store->rememberIntent(named.token, slot, {first.turns[0].startFrame, first.turns[0].startFrame + 7 * second},
                              true),
        backend(), digest(), {});
    ASSERT_THAT(store->catalog().templates, SizeIs(1));

    // The known 300 voice now comes second, after one that was not enrolled, so the single
    // suggestion has to point at the second turn's speaker. A match by position would point at the
    // first.
    const auto next = analyze(library.add("第二场", conversation({{3000, 8}, {0, 1}, {300, 8}})).id);
    ASSERT_THAT(next.candidates, SizeIs(1));
    EXPECT_EQ(next.candidates[0].slotID, next.turns[1].speakerID);
    EXPECT_EQ(next.candidates[0].personID, store->catalog().people.at(0).id);
}

TEST_F(Diarization, CancellingKillsTheToolkitAndKeepsTheEarlierAnalysis) {
    const auto id = library.add("长", conversation({{300, 200}, {1200, 200}})).id;
    // This gives the recording a published analysis, without the toolkit, that the cancelled one
    // could wrongly replace.
    const auto earlier = analyzeByPitch(store, id);
    std::stop_source stop;
    std::exception_ptr ended;
    // The exception is caught inside the thread, since one that left the thread's function would
    // end the whole test process. It is read only after the join.
    std::thread analysing([&] {
        try {
            analyze(
                id,
                [&](SpeakerAnalysisProgress progress) {
                    // The stop is asked for from the progress handler, so it arrives when the
                    // analysis has already begun and not before its start.
                    if (progress.step == SpeakerAnalysisProgress::Step::analyzing)
                        stop.request_stop();
                },
                stop.get_token());
        } catch (...) {
            ended = std::current_exception();
        }
    });
    analysing.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(isCancelled(exceptionOf(ended)));
    EXPECT_EQ(store->published(id)->token, earlier.token);
    // The model is free again.
    models->store->lease()->verify();
}

TEST_F(Diarization, AfterAKillInAnAnalysisCorrectionsAndDeletionWork) {
    const auto id = library.add("会议", conversation({{300, 8}, {0, 1}, {1200, 8}})).id;
    const auto earlier = analyze(id);
    // The dying process is a fresh run of this test, with its own recording ids.
    library.expectKilled([](std::shared_ptr<LocalLibrary> dying) {
        SpeakerService(std::make_shared<SpeakerStore>(dying))
            .analyze(dying->items().at(0).id, digest(), backend(),
                     [](SpeakerAnalysisProgress progress) {
                         // SIGKILL cannot be caught and runs no destructors, so the run's row
                         // stays in the database as 'running'. The count below relies on that.
                         if (progress.step == SpeakerAnalysisProgress::Step::analyzing)
                             std::raise(SIGKILL);
                     },
                     {});
    });
    EXPECT_EQ(library.count("speaker_runs WHERE state='running'"), 1);
    // The store is made again because the old one was built on the library as it was before
    // reopening.
    library.reopen();
    store = std::make_shared<SpeakerStore>(library.shared());
    const auto corrected =
        store->edit(earlier.token,
                    SpeakerEdits::Assign{.slotID = earlier.turns[0].speakerID, .name = "小林", .createPerson = true});
    EXPECT_EQ(corrected.slot(earlier.turns[0].speakerID)->name, "小林");
    const auto recording = library->items().at(0);
    // Deletion takes two steps, and the second works on what the first returns. It has to complete
    // although a run was cut off in this recording.
    EXPECT_EQ(permanentlyDelete(*library, library->softDelete(std::span(&recording, 1))),
              RecordingDeletionResult::complete);
}

} // namespace
} // namespace orvane::test
