/*
 * Runs speaker analysis, naming, remembering, correcting and forgetting against a test library,
 * with a backend that tells voices apart by pitch, so that 300 Hz in two recordings counts as one
 * person. An analysis returns a snapshot whose token is handed to the next edit, and the edit
 * returns a snapshot with a token to go on from. People and their voices are kept in the store's
 * catalogue, where a person has a revision of their own that guards against stale changes.
 */
#include "core/speakers/SpeakerError.h"
#include "local/library/RecordingDeletion.h"
#include "local/speakers/SpeakerAudioStream.h"
#include "support/base/Testing.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TestLibrary.h"

namespace orvane::test {
namespace {

using namespace SpeakerEdits;
using enum SpeakerError;
using testing::IsEmpty;
using testing::SizeIs;

constexpr std::int64_t second = SpeakerLimits::sampleRate;

struct Speakers : testing::Test {
    void reopen() {
        // The store goes first, since it was built on the old library and must not hold on to it
        // through the reopening.
        store.reset();
        library.reopen();
        store = std::make_shared<SpeakerStore>(library.shared());
    }

    static SpeakerService::Backend backend(std::function<void(const std::stop_token&)> beforeWindow = {}) {
        return std::make_unique<PitchSpeakerBackend>(std::move(beforeWindow));
    }

    // Names the first speaker as a new person and remembers that voice.
    SpeakerPerson enrol(const SpeakerAnalysisSnapshot& analysis) {
        const auto slot = analysis.turns[0].speakerID;
        const auto named = store->edit(analysis.token, Assign{.slotID = slot, .name = "小林", .createPerson = true});
        EXPECT_ERROR(noCleanSpeech, store->rememberIntent(named.token, slot, {0, 7 * second}, false));
        // The first turn ends at 7 seconds, and one frame past it is enough for a refusal. The
        // last argument is true here, so the range alone is the cause.
        EXPECT_ERROR(noCleanSpeech, store->rememberIntent(named.token, slot, {second, 7 * second + 1}, true));
        SpeakerService(store).remember(store->rememberIntent(named.token, slot, {0, 7 * second}, true), backend(),
                                       digest, {});
        return store->catalog().people.at(0);
    }

    // The order of these members matters: the store is built from the library, and the recording
    // is added to it.
    TestLibrary library;
    std::shared_ptr<SpeakerStore> store = std::make_shared<SpeakerStore>(library.shared());
    const std::string& digest = PitchSpeakerBackend::digest;
    const LocalRecording recording = library.add("会议", conversation({{300, 7}, {900, 7}, {300, 2}}));
};

TEST_F(Speakers, AVoiceKeepsItsSlotAcrossWindowsAndItsTurnIsJoined) {
    const auto id = library.add("长", conversation({{300, 18}, {900, 15}, {300, 7}}, 8000)).id;
    std::vector<int> percents;
    const auto analysis = SpeakerService(store).analyze(
        id, digest, backend(), [&](SpeakerAnalysisProgress progress) { percents.push_back(progress.percent); }, {});
    ASSERT_THAT(analysis.turns, SizeIs(3));
    EXPECT_THAT(analysis.slots, SizeIs(2));
    // Turns count frames at the speaker sample rate and not at the file's 8000 Hz, so 18 seconds
    // of the first voice put the change at 18 * second.
    EXPECT_EQ(analysis.turns[1].startFrame, 18 * second);
    EXPECT_EQ(analysis.turns[1].endFrame, 33 * second);
    EXPECT_EQ(analysis.turns[2].speakerID, analysis.turns[0].speakerID);
    // The last report falls back to 0 after 100, so a receiver cannot count on percentages that
    // only rise.
    EXPECT_THAT(percents, testing::ElementsAre(62, 100, 0));
}

TEST_F(Speakers, AClipHoldsTheLoudestChannelAtItsOwnFrames) {
    Sound stereo{{44'100, 2}};
    // The left channel stays silent. On the right, 0.2 seconds of tone fill 8,820 samples, so the
    // click at 57,330 of what follows lies at sample 66,150, which is 1.5 seconds, or frame 24,000
    // at 16,000 Hz.
    for (const float sample : (tone(300, 0.2, {44'100, 1}) + clicks(88'200, {57'330}, {44'100, 1})).samples)
        stereo.samples.insert(stereo.samples.end(), {0, sample});
    const auto audio = store->audio(library.add("立体声", stereo).id);
    const auto clip = SpeakerAudioStream::crop(*audio, {20'001, 30'000}, {});
    EXPECT_EQ((Sound{{16'000, 1}, clip.samples}.peakFrame()), 24'000 - 20'001);
    // The sound has 8,820 + 88,200 samples, which last 2.2 seconds and make 35,200 frames; this
    // range asks for one more.
    EXPECT_ERROR(invalidSource, SpeakerAudioStream::crop(*audio, {30'000, 35'201}, {}));
}

TEST_F(Speakers, AnEnrolledVoiceIsSuggestedElsewhereUntilItIsForgotten) {
    const auto person = enrol(analyzeByPitch(store, recording.id));
    const auto other = library.add("下一场", conversation({{1500, 7}, {300, 7}})).id;
    const auto analysis = analyzeByPitch(store, other);
    ASSERT_THAT(analysis.candidates, SizeIs(1));
    const auto suggestion = analysis.candidates[0];
    EXPECT_EQ(suggestion.slotID, analysis.turns[1].speakerID);
    const auto compare = [&](const SpeakerTurn& turn) {
        return SpeakerService(store).compare(
            {analysis.token, turn.speakerID, {turn.startFrame, turn.endFrame}, suggestion.catalogRevision}, backend(),
            digest, {});
    };
    EXPECT_EQ(compare(analysis.turns[0]), std::nullopt);
    EXPECT_EQ(compare(analysis.turns[1]), suggestion);

    store->edit(analysis.token, Confirm{suggestion});
    // Seconds 8 to 9 lie in the 300 Hz turn, which begins after 7 seconds of the other voice.
    EXPECT_EQ(store->confirmedName(other, analysis.token.source.fingerprint, 8, 9, true), "小林");
    EXPECT_EQ(store->recordingIDs(person.id), (std::set{recording.id, other}));

    const auto renamed = store->renamePerson(person.id, "林", person.revision);
    EXPECT_THAT(store->catalog().templates, SizeIs(1));
    // Renaming gave the person a new revision, so the one read at enrolment is stale.
    EXPECT_ERROR(conflict, store->forget(person.id, person.revision, true));
    store->forget(person.id, renamed.revision, true);
    EXPECT_EQ(library.count("speaker_profiles"), 0);
    EXPECT_TRUE(store->published(other)->slot(suggestion.slotID)->personDeleted);
    EXPECT_THAT(analyzeByPitch(store, other).candidates, IsEmpty());
}

TEST_F(Speakers, CorrectionsSurviveARestartAndAStaleTokenIsRefused) {
    const auto first = analyzeByPitch(store, recording.id);
    const auto a = first.turns[0].speakerID;
    const auto b = first.turns[1].speakerID;
    // This range is the whole of the only turn that b has, and moving all of it is refused, while
    // a part of a turn can be moved, as below.
    EXPECT_ERROR(conflict, store->edit(first.token, Move{b, first.turns[1].id, {7 * second, 14 * second}}));
    EXPECT_ERROR(invalidOutput, store->edit(first.token, Move{a, first.turns[0].id, {0, 8 * second}}));
    const auto split = store->edit(first.token, Move{a, first.turns[0].id, {100, 200}});
    EXPECT_THAT(split.slots, SizeIs(3));
    EXPECT_ERROR(conflict, store->edit(first.token, Merge{b, a}));
    const auto merged = store->edit(split.token, Merge{b, a});
    EXPECT_EQ(merged.slot(b), nullptr);

    reopen();
    EXPECT_EQ(store->published(recording.id)->turns, merged.turns);
    // Moving frames 100 to 200 left a piece of the first turn on either side, which made five
    // turns of three. The merge hands the turn of b to a without joining neighbours, so five
    // remain.
    EXPECT_THAT(merged.turns, SizeIs(5));
    library.flipByte(recording);
    EXPECT_ERROR(invalidSource, store->published(recording.id));
}

TEST_F(Speakers, ForgettingStopsARunningAnalysisAndKeepsTheEarlierOne) {
    const auto person = enrol(analyzeByPitch(store, recording.id));
    // Read after the enrolment, whose edit changed the token.
    const auto before = store->published(recording.id)->token;
    SpeakerService service(store);
    const Future<> started;
    // Declared after the service and the future that it refers to, so it is joined before they are
    // destroyed.
    const std::jthread analysis([&] {
        const auto stall = [&](const std::stop_token& stop) {
            started.resolve();
            EXPECT_TRUE(waitUntil([&] { return stop.stop_requested(); }));
        };
        EXPECT_THROW(service.analyze(recording.id, digest, backend(stall), [](auto) {}, {}), Cancelled);
    });
    started.get();
    EXPECT_ERROR(busy, service.analyze(recording.id, digest, backend(), [](auto) {}, {}));
    // The stalled run goes on only once a stop is requested, and busy() is asked right afterwards
    // without waiting, so forget has to request the stop and also see the run end before it
    // returns.
    store->forget(person.id, person.revision, false);
    EXPECT_FALSE(service.busy());
    EXPECT_EQ(store->published(recording.id)->token, before);
}

TEST_F(Speakers, ARunThatACrashLeftBlocksNothingAfterARestart) {
    const auto analysis = analyzeByPitch(store, recording.id);
    const Merge merge{analysis.turns[1].speakerID, analysis.turns[0].speakerID};
    // A reservation that nothing finishes stands for the run that a crash cut short.
    store->reserve(analysis.token.source, digest);
    EXPECT_ERROR(busy, store->edit(analysis.token, merge));
    reopen();
    // The token from before the restart is still accepted, as the unfinished run published
    // nothing.
    store->edit(analysis.token, merge);
    permanentlyDelete(*library, library->items());
    for (const auto* table : {"speaker_runs", "speaker_heads", "speaker_slots", "speaker_turns"})
        EXPECT_EQ(library.count(table), 0) << table;
}

} // namespace
} // namespace orvane::test
