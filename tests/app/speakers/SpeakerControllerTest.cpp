/*
 * Drives SpeakerController through analysing, naming, correcting, remembering and comparing
 * speakers against a real library and store, with a pitch-based backend in place of a speech
 * model. Tests run tasks to completion on one main executor, or spawn them when two must overlap.
 * Edits carry the token of the analysis they were made against, and many also carry a catalogue
 * revision, so each step reads both afresh from the controller. An edit ends as done, as declined
 * when the controller does not take it up, or as failed, which leaves a notice. A second
 * controller on the same library stands for the next launch or for another model setup.
 */
#include "app/speakers/SpeakerController.h"

#include "app/MainExecutor.h"
#include "local/library/RecordingDeletion.h"
#include "support/base/Testing.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TestLibrary.h"

namespace orvane::test {
namespace {

using testing::Optional;
using testing::SizeIs;
using enum SpeakerEditResult;

// One second counted in audio frames, the unit of turns, clips and edit ranges.
constexpr std::int64_t second = SpeakerLimits::sampleRate;

// A controller bound to a real library, its store and the pitch model.
struct SpeakerControllerTest : testing::Test {
    // The body of a destructor runs before the members are destroyed, so queued work finishes
    // while the controllers, the library and modelReady still exist.
    ~SpeakerControllerTest() override { executor->drain(); }

    template <class T>
    T run(Task<T> task) {
        return await(std::move(task), executor);
    }

    // modelReady is read when the controller asks, not when it is bound, so a test can take the
    // model away later. The hook goes to every backend made here, and a test uses it to hold an
    // analysis in mid-run.
    SpeakerModelUse model(std::function<void(const std::stop_token&)> beforeWindow = {}) {
        return {.digest = PitchSpeakerBackend::digest,
                .ready = [this] { return modelReady.load(); },
                .makeBackend = [beforeWindow] { return std::make_unique<PitchSpeakerBackend>(beforeWindow); }};
    }

    // ASSERT_TRUE returns from this helper alone; a test carries on after a failed bind.
    void bind(SpeakerController& speaker, SpeakerModelUse use) {
        ASSERT_TRUE(run(speaker.bind({.library = library.shared(),
                                      .store = std::make_shared<SpeakerStore>(library.shared()),
                                      .standard = std::move(use),
                                      .domain = Uuid::random()})));
    }

    // Selects the recording and analyses it.
    const SpeakerAnalysisSnapshot& analysed(const Uuid& id) {
        // Selecting comes first because analyze ignores a recording that is not selected. Callers
        // copy the returned snapshot, since later edits replace the one the controller shows.
        run(controller.select(id));
        run(controller.analyze(id));
        EXPECT_EQ(controller.notice(), std::nullopt);
        return controller.snapshot().value();
    }

    // As the next launch finds the library.
    void restart() {
        // The order matters: the old controller lets go and its queued work drains before the
        // library is reopened beneath it. Afterwards a test must use `restarted`, as `controller`
        // stays detached.
        controller.detach();
        executor->drain();
        library.reopen();
        restarted.emplace(executor);
        bind(*restarted, model());
    }

    std::atomic<bool> modelReady = true;
    TestLibrary library;
    // Three stretches in two pitches: the first and last share 300, so the analysis finds three
    // turns but two speakers.
    const LocalRecording recording = library.add("会议", conversation({{300, 7}, {900, 7}, {300, 2}}));
    // Declared before both controllers, which are given it, and therefore destroyed after them.
    ExecutorPtr executor = makeMainExecutor();
    SpeakerController controller{executor};
    std::optional<SpeakerController> restarted;

    void SetUp() override { bind(controller, model()); }
};

TEST_F(SpeakerControllerTest, NamesLinksMergesAndCorrectionsSurviveARestart) {
    const auto first = analysed(recording.id);
    ASSERT_THAT(first.turns, SizeIs(3));
    const Uuid a = first.turns[0].speakerID;
    const Uuid b = first.turns[1].speakerID;

    // With no person ID and the last argument true, the text creates a person and links the slot
    // to it. The spaces around the name are dropped, as the merged slot shows below.
    EXPECT_EQ(run(controller.nameSlot(a, first.token, {}, " 小林 ", controller.catalog()->revision, true)), done);
    EXPECT_EQ(run(controller.createPerson("老王")), done);
    const auto& people = controller.catalog()->people;
    const auto wang = *std::ranges::find(people, "老王", &SpeakerPerson::name);
    // The other way to name a slot: an existing person's ID, empty text and false. No third person
    // appears, so the catalogue ends with two.
    EXPECT_EQ(
        run(controller.nameSlot(b, controller.snapshot()->token, wang.id, "", controller.catalog()->revision, false)),
        done);
    const auto named = *controller.snapshot();
    // Moving the first second of the opening turn to the other speaker splits that turn, which
    // takes the count from three to four.
    EXPECT_EQ(run(controller.correct(named.token, SpeakerEdits::Move{a, named.turns[0].id, {0, second}, b})), done);
    const auto moved = *controller.snapshot();
    EXPECT_THAT(moved.turns, SizeIs(4));
    // The first ID is folded into the second: b disappears, and a survives with its name.
    EXPECT_EQ(run(controller.correct(moved.token, SpeakerEdits::Merge{b, a})), done);
    const auto merged = *controller.snapshot();
    EXPECT_EQ(merged.slot(b), nullptr);
    EXPECT_EQ(merged.slot(a)->name, "小林");

    // The analysis shown has moved on: the controller declines an edit against the older one, and the store
    // refuses one that the controller does not check.
    EXPECT_EQ(run(controller.correct(named.token, SpeakerEdits::Merge{a, b})), declined);
    EXPECT_EQ(controller.notice(), std::nullopt);
    // The catalogue revision comes from the newest snapshot, so the outdated analysis token is
    // what the store rejects. Unlike the declined edit above, this one leaves a notice.
    EXPECT_EQ(run(controller.nameSlot(a, named.token, {}, "别人", merged.token.catalogRevision, false)), failed);
    EXPECT_EQ(controller.notice(), "资料或人物已变更，请重新确认");
    EXPECT_EQ(controller.snapshot()->token, merged.token);

    restart();
    run(restarted->select(recording.id));
    ASSERT_TRUE(restarted->snapshot());
    EXPECT_EQ(restarted->snapshot()->turns, merged.turns);
    EXPECT_EQ(restarted->snapshot()->slots, merged.slots);
    EXPECT_THAT(restarted->catalog()->people, SizeIs(2));
}

TEST_F(SpeakerControllerTest, OneEditAtATimeAndOnlyForTheSelectedRecording) {
    const auto analysis = analysed(recording.id);
    // Both tasks are spawned before either is awaited, so the second meets the first still in
    // progress and is turned away instead of queued.
    const auto one = spawn(executor, controller.createPerson("甲"));
    const auto two = spawn(executor, controller.createPerson("乙"));
    EXPECT_EQ(await(one), done);
    EXPECT_EQ(await(two), declined);
    EXPECT_THAT(controller.catalog()->people, SizeIs(1));

    // A blank name is taken up and then fails, so it counts as failed with the general notice, not
    // as declined.
    EXPECT_EQ(run(controller.createPerson(" ")), failed);
    EXPECT_EQ(controller.notice(), "本地处理未完成，资料已保留");

    run(controller.select(std::nullopt));
    // The token still belongs to a real analysis; having nothing selected is enough to decline the
    // edit, and no person is created on the way.
    EXPECT_EQ(run(controller.nameSlot(analysis.turns[0].speakerID, analysis.token, {}, "丙", 0, true)), declined);
    EXPECT_THAT(controller.catalog()->people, SizeIs(1));
}

TEST_F(SpeakerControllerTest, AFailedAnalysisKeepsTheOneBeforeAndSaysWhy) {
    const auto first = analysed(recording.id);
    modelReady = false;
    run(controller.analyze(recording.id));
    EXPECT_EQ(controller.notice(), "请先安装本地说话人模型");
    // The snapshot is replaced by a successful run, not cleared when one starts, so a failure
    // leaves the earlier result on show.
    EXPECT_EQ(controller.snapshot()->token, first.token);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.activeEnhanced(), std::nullopt);

    // Not the selected recording: refused without a word.
    modelReady = true;
    const auto other = library.add("下一场", conversation({{1500, 7}, {300, 7}})).id;
    run(controller.analyze(other));
    EXPECT_EQ(controller.notice(), "请先安装本地说话人模型");
    EXPECT_EQ(controller.snapshot()->token, first.token);
}

TEST_F(SpeakerControllerTest, CancellingKeepsTheEarlierAnalysisAndFreesTheSource) {
    const auto first = analysed(recording.id);
    std::atomic<bool> started = false;
    restarted.emplace(executor);
    // The hook blocks inside the analysis until a stop is requested, which keeps the run in
    // progress for the checks below. It refers to the local `started`, so the run must be awaited
    // before the test returns.
    bind(*restarted, model([&](const std::stop_token& stop) {
        started = true;
        EXPECT_TRUE(waitUntil([&] { return stop.stop_requested(); }));
    }));
    run(restarted->select(recording.id));
    const auto analysis = spawn(executor, restarted->analyze(recording.id));
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    EXPECT_TRUE(restarted->busy());
    EXPECT_TRUE(restarted->sourceLocked());
    EXPECT_THAT(restarted->progress(), Optional(testing::_));

    // cancel() asks the run to stop; awaiting the spawned task as well makes sure it has unwound
    // before the state is read. A cancel the user asked for leaves no notice.
    run(restarted->cancel());
    await(analysis);
    EXPECT_FALSE(restarted->sourceLocked());
    EXPECT_EQ(restarted->progress(), std::nullopt);
    EXPECT_EQ(restarted->snapshot()->token, first.token);
    EXPECT_EQ(restarted->notice(), std::nullopt);
}

TEST_F(SpeakerControllerTest, ForgettingAPersonIsTheOneEditThatARunningAnalysisAdmits) {
    run(controller.select(recording.id));
    ASSERT_EQ(run(controller.createPerson("小林")), done);
    // Copied, because the person is forgotten through the other controller and the list it came
    // from may change.
    const SpeakerPerson person = controller.catalog()->people.at(0);
    std::atomic<bool> started = false;
    restarted.emplace(executor);
    bind(*restarted, model([&](const std::stop_token& stop) {
        started = true;
        EXPECT_TRUE(waitUntil([&] { return stop.stop_requested(); }));
    }));
    run(restarted->select(recording.id));
    const auto analysis = spawn(executor, restarted->analyze(recording.id));
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));

    EXPECT_EQ(run(restarted->createPerson("老王")), declined);
    // Nothing else here requests a stop, so the hook can return in time only if forget ends the
    // analysis itself. In contrast to cancel(), this interruption is reported in the notice.
    EXPECT_EQ(run(restarted->forget(person, true)), done);
    await(analysis);
    EXPECT_EQ(restarted->notice(), "本地处理已取消");
    EXPECT_TRUE(restarted->catalog()->people.empty());
    EXPECT_FALSE(restarted->sourceLocked());
}

TEST_F(SpeakerControllerTest, ARememberedVoiceIsSuggestedInAnotherRecordingAndAnotherVoiceIsNot) {
    const auto analysis = analysed(recording.id);
    const Uuid slot = analysis.turns[0].speakerID;
    ASSERT_EQ(run(controller.nameSlot(slot, analysis.token, {}, "小林", controller.catalog()->revision, true)), done);
    // Naming the slot changed the analysis token, so the one in `analysis` would now be out of
    // date.
    const auto token = controller.snapshot()->token;

    // Seven seconds is within the six to thirty the notice asks for; the final false alone causes
    // the refusal, as the same range passes with true.
    EXPECT_EQ(run(controller.intent(slot, token, 0, 7 * second, false)), std::nullopt);
    EXPECT_EQ(controller.notice(), "需选择六至三十秒的干净单人发言");
    const auto intent = run(controller.intent(slot, token, 0, 7 * second, true));
    ASSERT_TRUE(intent);
    EXPECT_EQ(run(controller.remember(*intent)), done);
    EXPECT_EQ(controller.notice(), "声音特征已在本机保存");
    EXPECT_THAT(controller.catalog()->templates, SizeIs(1));

    // Here the pitch of the remembered voice, 300, comes second and an unknown one first, so the
    // two turns give one miss and one match.
    const auto other = library.add("下一场", conversation({{1500, 7}, {300, 7}})).id;
    const auto next = analysed(other);
    const auto clip = [&](const SpeakerTurn& turn) {
        return MeetingSpeakers::Clip{turn.speakerID, turn.startFrame, turn.endFrame};
    };
    // A comparison that runs without finding a match is failed, not declined, and offers no
    // suggestion.
    EXPECT_EQ(run(controller.compare(clip(next.turns[0]), next.token)), failed);
    EXPECT_EQ(controller.suggestion(), std::nullopt);
    EXPECT_EQ(controller.notice(), "这段发言没有可靠的声纹匹配");
    EXPECT_EQ(run(controller.compare(clip(next.turns[1]), next.token)), done);
    ASSERT_TRUE(controller.suggestion());
    EXPECT_EQ(controller.suggestion()->slotID, next.turns[1].speakerID);
    // The successful comparison also clears the notice left by the miss.
    EXPECT_EQ(controller.notice(), std::nullopt);

    // The suggestion changes nothing until it is confirmed; then the slot takes the remembered
    // person's name.
    EXPECT_EQ(run(controller.confirm(*controller.suggestion(), next.token)), done);
    EXPECT_EQ(controller.snapshot()->slot(next.turns[1].speakerID)->name, "小林");

    const SpeakerPerson person = controller.catalog()->people.at(0);
    EXPECT_EQ(run(controller.forget(person, false)), done);
    // Forgetting the person removes the stored voice templates along with them.
    EXPECT_TRUE(controller.catalog()->templates.empty());
}

TEST_F(SpeakerControllerTest, AVoiceprintOrAComparisonThatDoesNotRunIsDeclinedAndLeavesWhatCameBefore) {
    const auto analysis = analysed(recording.id);
    const Uuid slot = analysis.turns[0].speakerID;
    ASSERT_EQ(run(controller.nameSlot(slot, analysis.token, {}, "小林", controller.catalog()->revision, true)), done);
    const auto first = run(controller.intent(slot, controller.snapshot()->token, 0, 7 * second, true));
    ASSERT_TRUE(first);
    ASSERT_EQ(run(controller.remember(*first)), done);

    // The root state admits no speaker work now: nothing runs, and the notice is still the one before.
    controller.setActionAdmission([](bool) { return false; });
    // Preparing an intent still works with admission closed. The gate applies when remember is
    // called, so the template count stays at one.
    const auto again = run(controller.intent(slot, controller.snapshot()->token, 0, 7 * second, true));
    ASSERT_TRUE(again);
    EXPECT_EQ(run(controller.remember(*again)), declined);
    EXPECT_EQ(controller.notice(), "声音特征已在本机保存");
    EXPECT_THAT(controller.catalog()->templates, SizeIs(1));

    controller.setActionAdmission([](bool) { return true; });
    const auto next = analysed(library.add("下一场", conversation({{1500, 7}, {300, 7}})).id);
    const MeetingSpeakers::Clip match{next.turns[1].speakerID, next.turns[1].startFrame, next.turns[1].endFrame};
    // This match puts a suggestion in place, so the declined comparison that follows has something
    // it could wrongly clear.
    ASSERT_EQ(run(controller.compare(match, next.token)), done);
    controller.setActionAdmission([](bool) { return false; });
    EXPECT_EQ(run(controller.compare(match, next.token)), declined);
    EXPECT_TRUE(controller.suggestion());
    controller.setActionAdmission([](bool) { return true; });
    // Against an analysis that is not the one shown, or with no clip at all.
    EXPECT_EQ(run(controller.compare(match, analysis.token)), declined);
    // The token is current here, but start equals end, so the clip is empty.
    EXPECT_EQ(run(controller.compare({match.speakerID, match.startFrame, match.startFrame}, next.token)), declined);

    controller.clearSuggestion();
    EXPECT_EQ(controller.suggestion(), std::nullopt);
}

TEST_F(SpeakerControllerTest, ARunThatACrashLeftRunningBlocksNeitherCorrectionNorDeletion) {
    const auto analysis = analysed(recording.id);
    // Reserving directly through a store leaves a run marked as running with no controller behind
    // it, as a crash would. The correction then fails until the library is bound again.
    SpeakerStore(library.shared()).reserve(analysis.token.source, PitchSpeakerBackend::digest);
    EXPECT_EQ(run(controller.correct(analysis.token,
                                     SpeakerEdits::Merge{analysis.turns[1].speakerID, analysis.turns[0].speakerID})),
              failed);

    restart();
    run(restarted->select(recording.id));
    // The token from before the restart is still accepted: the abandoned run never replaced the
    // analysis it belongs to.
    EXPECT_EQ(run(restarted->correct(analysis.token,
                                     SpeakerEdits::Merge{analysis.turns[1].speakerID, analysis.turns[0].speakerID})),
              done);
    EXPECT_THAT(restarted->snapshot()->slots, SizeIs(1));
    permanentlyDelete(*library, library->items());
    EXPECT_EQ(library.count("speaker_runs"), 0);
}

TEST_F(SpeakerControllerTest, AnOverTakenSelectionLeavesTheNewerOneAlone) {
    const auto first = analysed(recording.id);
    const auto other = library.add("下一场", conversation({{1500, 7}, {300, 7}})).id;
    // Both selections are under way before either is awaited. The newer recording has no analysis,
    // so a snapshot here would have to come from the older selection finishing late.
    const auto older = spawn(executor, controller.select(recording.id));
    const auto newer = spawn(executor, controller.select(other));
    await(older);
    await(newer);
    EXPECT_EQ(controller.selectedID(), other);
    EXPECT_EQ(controller.snapshot(), std::nullopt);

    run(controller.select(recording.id));
    EXPECT_EQ(controller.snapshot()->token, first.token);
    controller.detach();
    EXPECT_FALSE(controller.ready());
    EXPECT_EQ(controller.snapshot(), std::nullopt);
    // Choosing the standard model needs no enhanced one, yet it too is refused once the controller
    // is detached.
    EXPECT_FALSE(controller.selectEnhancedModel(false));
}

TEST_F(SpeakerControllerTest, TheEnhancedModelIsChosenOnlyWhenThereIsOne) {
    // bind() supplies a standard model alone, so asking for the enhanced one fails and leaves the
    // choice as it was.
    EXPECT_FALSE(controller.selectEnhancedModel(true));
    EXPECT_FALSE(controller.usesEnhancedModel());
    EXPECT_TRUE(controller.selectEnhancedModel(false));
    controller.setActionAdmission([](bool) { return false; });
    EXPECT_FALSE(controller.selectEnhancedModel(false));
}

TEST(SpeakerControllerMessages, EachErrorHasItsNotice) {
    // Several errors share a sentence: both forms of cancellation, a changed source and a
    // conflict, and finally busy with an unrelated std::runtime_error, which fall to the general
    // text.
    const std::pair<std::exception_ptr, const char*> cases[] = {
        {std::make_exception_ptr(Cancelled()), "本地处理已取消"},
        {std::make_exception_ptr(Error(SpeakerError::cancelled)), "本地处理已取消"},
        {std::make_exception_ptr(Error(SpeakerError::modelMissing)), "请先安装本地说话人模型"},
        {std::make_exception_ptr(Error(SpeakerError::invalidModel)), "模型版本已变更，请重新确认"},
        {std::make_exception_ptr(Error(SpeakerError::invalidSource)), "资料或人物已变更，请重新确认"},
        {std::make_exception_ptr(Error(SpeakerError::conflict)), "资料或人物已变更，请重新确认"},
        {std::make_exception_ptr(Error(SpeakerError::noCleanSpeech)), "需选择六至三十秒的干净单人发言"},
        {std::make_exception_ptr(Error(SpeakerError::noSpeech)), "没有检测到说话声，未区分说话人"},
        {std::make_exception_ptr(Error(SpeakerError::resourceLimit)), "达到本地说话人资源上限"},
        {std::make_exception_ptr(Error(SpeakerError::busy)), "本地处理未完成，资料已保留"},
        {std::make_exception_ptr(std::runtime_error("disk")), "本地处理未完成，资料已保留"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(SpeakerController::message(exceptionOf(error)), text);
}

} // namespace
} // namespace orvane::test
