/*
 * Runs transcription jobs through the whole app against a local service, a hosted one or on-device
 * models, each scripted by the tests. A test prepares settings and a recording, asks, confirms the
 * consent where there is one and waits for the end. Then it compares the notice, the job's status,
 * the stored sentences and what the service heard. Failures, cancellations, launches and a held or
 * full library are put in at chosen points, and the words about a second bill must agree with what
 * was sent.
 */
#include "app/MainExecutor.h"
#include "app/providers/DraftEdits.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "local/hosted/ManagedClient.h"
#include "local/hosted/NativeManagedVault.h"
#include "local/library/LocalLibrary.h"
#include "local/post/PostJournalFault.h"
#include "local/post/PublishedTranscripts.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/TestTranscription.h"
#include "support/base/ManualClock.h"
#include "support/local/HostedService.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TranscriptionService.h"
#include "support/platform/PrivateKeyring.h"
#include "support/platform/SmallDisk.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Guards `trimmedOn`, since the allocator can be trimmed on one thread while a test reads the list
// on another.
std::mutex trimming;
std::vector<std::thread::id> trimmedOn;

} // namespace

// The allocator's own, which gives freed memory back, and which says on which threads it was called.
extern "C" int malloc_trim(size_t pad) {
    // RTLD_NEXT finds the next definition after this one; a call by name would come back here
    // without end. The static keeps the result, so the lookup happens once.
    static const auto allocators = reinterpret_cast<int (*)(size_t)>(dlsym(RTLD_NEXT, "malloc_trim"));
    {
        // The lock ends before the real call, so a long trim does not make other threads wait for
        // the list.
        const std::scoped_lock lock(trimming);
        trimmedOn.push_back(std::this_thread::get_id());
    }
    return allocators(pad);
}

namespace orvane::test {
namespace {

// Returns a copy made under the lock, because the list may grow while the caller looks at it.
std::vector<std::thread::id> trimThreads() {
    const std::scoped_lock lock(trimming);
    return trimmedOn;
}

using enum PostJobStatus;
using Service = TranscriptionService;
using Step = Service::Step;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// Frames in one second of the audio that is sent: multiplying by it gives a frame position, and
// dividing a frame count by it gives seconds.
constexpr std::int64_t second = PCM16WAV::sampleRate;
// Follows a failure's own sentence when audio went out that a retry may have to pay for again.
const std::string billed = "，已完成正文保留；重试可能再次计费";
const std::string cancelledNotice = "转写已取消，已完成正文保留";
const std::string uploadLeft = "Gemini 云端文件待清理，下次使用同一凭据和服务转写时重试删除";

struct Transcription : testing::Test {
    // The app is created without being launched, so that the service's route and the manual clock
    // are in place before anything runs.
    Transcription() {
        app.services.network = service.route();
        app.services.executor = makeMainExecutor(clock);
        app.launch();
    }

    TranscriptionController& controller() { return app->transcription; }
    PostRequests& requests() { return app->postRequests; }
    LocalLibrary& library() { return *app->session.library(); }
    std::string notice() { return controller().notice().value_or(""); }
    void execute(std::string_view sql) {
        library().database().write([&](SQLiteDatabase& db) { db.execute(sql); });
    }

    // Keeps the recording in `id`, which relaunch() selects again and texts() reads. The default 4
    // seconds go out in one request; tests that need several chunks pass a longer sound.
    void prepare(const ProviderFields& fields, const Sound& sound = tone(440, 4)) {
        configureTranscription(app, fields);
        id = app.addRecording("会议", sound);
        app->browser.select(id);
    }

    // Launches again on the same library and returns when the job is back, so it suits only a
    // recording that has one. The selection is made anew for the new run of the app.
    void relaunch() {
        app.launch();
        app->browser.select(id);
        ASSERT_TRUE(waitUntil([&] { return controller().job().has_value(); }));
    }

    // Until asking() ends there may be neither a consent nor a notice, so a test that looks
    // earlier would compare what was there before.
    void waitForAnswer() {
        ASSERT_TRUE(waitUntil([&] { return !controller().asking(); }));
    }
    // An ask that was refused leaves its reason in the notice and no consent, so the notice is
    // printed when the check fails. The id passed on is that of the consent now shown, as an older
    // one starts nothing.
    void confirm(PostChoices choices = {}) {
        waitForAnswer();
        ASSERT_TRUE(controller().consent()) << notice();
        controller().confirm(controller().consent()->id, std::move(choices));
    }
    void start(PostChoices choices = {}) {
        requests().askTranscription();
        confirm(std::move(choices));
    }
    void retry() {
        requests().retryTranscription();
        confirm();
    }
    // Waits for the asking as well as for the job: an ask can end without a job, and an on-device
    // one goes on to run with no consent in between.
    void waitForEnd() {
        ASSERT_TRUE(waitUntil([&] { return !controller().busy() && !controller().asking(); })) << notice();
    }
    // Returns when the attempt to cancel is over, whether or not it could be recorded; the notice
    // tells which.
    void cancel() {
        controller().cancel();
        ASSERT_TRUE(waitUntil([&] { return !controller().cancelling(); }));
    }

    // value() throws if the shown recording has no job, so a caller must expect one.
    PostJobStatus status() { return controller().job().value().status; }
    // Read from the library and not from the app, so these are the sentences that were really
    // stored.
    std::vector<std::string> texts() {
        std::vector<std::string> found;
        for (const auto& document : postDocuments(library(), id))
            for (const auto& sentence : document.sentences)
                found.push_back(sentence.text);
        return found;
    }
    // The length of each request's audio in whole seconds, rounded down, in the order in which the
    // service heard them.
    std::vector<std::int64_t> secondsHeard() {
        std::vector<std::int64_t> lengths;
        for (const auto& heard : service.heard())
            lengths.push_back(heard.frames / second);
        return lengths;
    }

    PrivateKeyring keyring;
    Service service;
    ScriptedLocalModels models;
    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared after the keyring, the service, the models and the clock, so that it is destroyed
    // before them.
    TestApp app{TestApp::Launch::later};
    Uuid id;
};

TEST_F(Transcription, ABadReplyGivesItsSentenceAndLosesNothing) {
    // 185 seconds go out as chunks of 180 and 5. The first is stored, and the second meets one bad
    // reply after another.
    prepare(postFields(PostProvider::dashScope), longMeeting().slice(0, 185));
    const std::vector<std::pair<LoopbackServer::Handler, std::string>> replies{
        {Service::redirect(), "转写服务地址与确认范围不符"},
        {Service::oversized(), "转写响应超过上限"},
        {Service::malformed(), "转写服务的回答格式无效"},
        {Service::reply(429), "转写配额不足或请求过于频繁，请检查配额或稍后重试"},
        {Service::reply(503), "转写服务出错（HTTP 503）"}};
    // `sent` is the number of the request that gets the bad reply: 2 in the first run, because
    // request 1 carried the long chunk, then one more for each retry, which sends the short chunk
    // alone.
    for (int sent = 2; const auto& [reply, label] : replies) {
        service.script(Step::transcribe, sent, reply);
        sent == 2 ? start() : retry();
        waitForEnd();
        EXPECT_EQ(notice(), label + billed);
        // An exact count: a chunk that was sent again without being asked for would raise it. The
        // number then moves on to the next retry's request.
        EXPECT_EQ(service.count(Step::transcribe), sent++);
        EXPECT_THAT(texts(), ElementsAre("第1段。"));
        EXPECT_EQ(requests().postBlockReason(), "录后转写任务尚未结束，结束或取消后可转写");
    }
    retry();
    waitForEnd();
    EXPECT_EQ(status(), complete);
    // The long chunk went out once. The short one went out six times: for the five bad replies, in
    // requests 2 to 6, and for the good one, which as request 7 gives the text its number.
    EXPECT_THAT(secondsHeard(), ElementsAre(180, 5, 5, 5, 5, 5, 5));
    EXPECT_THAT(texts(), ElementsAre("第1段。", "第7段。"));
    EXPECT_FALSE(app.facts().transcriptionLocked);
}

// Only a job that runs holds the slot: one that failed waits for its own recording's retry, and every other recording
// may be transcribed or summarised meanwhile.
TEST_F(Transcription, AFailedJobWaitsWithoutHoldingAnyOtherRecording) {
    prepare(postFields(PostProvider::whisper));
    const auto other = app.addRecording("另一条");
    // The script covers request 1 alone, so the other recording's request below gets an ordinary
    // answer.
    service.script(Step::transcribe, 1, Service::reply(503));
    start();
    waitForEnd();
    ASSERT_EQ(status(), failed);
    EXPECT_TRUE(requests().canRetryTranscription());

    app->browser.select(other);
    // The other recording has no job, so the failed one must leave the controller first; the lock
    // is compared only then.
    ASSERT_TRUE(waitUntil([&] { return !controller().job(); }));
    EXPECT_FALSE(app.facts().transcriptionLocked);
    EXPECT_EQ(requests().postBlockReason(), std::nullopt);
    start();
    waitForEnd();
    EXPECT_EQ(status(), complete);
    EXPECT_EQ(controller().job()->recordingID, other);

    app->browser.select(id);
    // The id is compared too, since the job of the other recording may still be shown for a moment
    // after the selection.
    ASSERT_TRUE(waitUntil([&] { return controller().job() && controller().job()->recordingID == id; }));
    EXPECT_EQ(status(), failed);
    EXPECT_EQ(notice(), "转写服务出错（HTTP 503）" + billed) << "the failure still says why, and of a second bill";
    EXPECT_EQ(requests().postBlockReason(), "录后转写任务尚未结束，结束或取消后可转写");
    relaunch();
    EXPECT_EQ(status(), failed);
    EXPECT_EQ(notice(), "转写服务出错（HTTP 503）" + billed) << "and so it does after a launch";
    retry();
    waitForEnd();
    EXPECT_EQ(status(), complete);
    EXPECT_FALSE(app.facts().transcriptionLocked);
}

TEST_F(Transcription, AConsentHoldsOnlyForWhatWasShown) {
    prepare(postFields(PostProvider::whisper));
    const auto other = app.addRecording("另一条");
    // Leaves the consent open and returns its id, so that a test can change something before it
    // confirms.
    const auto askAgain = [&] {
        app->browser.select(id);
        requests().askTranscription();
        waitForAnswer();
        return controller().consent().value().id;
    };

    // The second ask replaces the first consent. Confirming the old id must do nothing, and the
    // new consent stays open until another recording is selected.
    const auto replaced = askAgain();
    askAgain();
    controller().confirm(replaced);
    EXPECT_TRUE(controller().consent());
    app->browser.select(other);
    EXPECT_FALSE(controller().consent());

    // The selection moves on while the answer is still being prepared, so the answer no longer
    // belongs to the recording that is shown.
    requests().askTranscription();
    app->browser.select(id);
    waitForAnswer();
    EXPECT_FALSE(controller().consent());

    auto shown = askAgain();
    {
        // A summary test that runs at the moment of confirming drops the consent, and no job
        // starts.
        const auto testing = app->activity.hold(&ActivityFacts::summaryTestBusy);
        controller().confirm(shown);
        EXPECT_FALSE(controller().consent() || controller().busy());
    }

    // The address changes after the consent was shown. Confirming that consent ends in a failure,
    // because the user did not agree to the new destination.
    shown = askAgain();
    auto elsewhere = postFields(PostProvider::whisper);
    elsewhere.http = "https://elsewhere.example/v1";
    configureTranscription(app, elsewhere);
    controller().confirm(shown);
    waitForEnd();
    EXPECT_EQ(notice(), "转写未完成，已完成正文保留") << "nothing was sent, so nothing can be billed twice";
    EXPECT_FALSE(controller().sourceLocked());
    // Counts the whole test: none of the asks and confirmations above reached the service.
    EXPECT_EQ(service.server().connectionCount(), 0);
}

// On a large heap that takes long enough to hold up the window.
TEST_F(Transcription, WhatAJobFreedIsGivenBackOffTheWindowsThread) {
    prepare(postFields(PostProvider::whisper));
    // The list grows for as long as the process lives, so entries from before this job are counted
    // here and left out of the comparison.
    const auto before = trimThreads().size();
    start();
    waitForEnd();
    EXPECT_EQ(status(), complete);
    // The memory may be given back a little after the job has ended, so the trim is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return trimThreads().size() > before; }));
    const auto threads = trimThreads();
    // The test's own thread takes the place of the window's, so it must be missing from the new
    // entries.
    EXPECT_THAT(std::vector(threads.begin() + static_cast<std::ptrdiff_t>(before), threads.end()),
                testing::Not(testing::Contains(std::this_thread::get_id())));
}

TEST_F(Transcription, AKeyThatCannotBeReadIsNamedAndPromisesNoSecondBill) {
    prepare(postFields(PostProvider::dashScope), longMeeting().slice(0, 185));
    // This reply waits for the second chunk. The first run sends nothing, so it is met only in the
    // retry.
    service.script(Step::transcribe, 2, Service::reply(503));
    // Locked after the settings were saved: the key exists but cannot be read, which stops the job
    // before any audio leaves.
    keyring.lock();
    start();
    waitForEnd();
    EXPECT_EQ(notice(), "系统钥匙串未解锁，未能读取 API Key。已完成正文保留，音频未发送。");
    EXPECT_EQ(service.count(Step::transcribe), 0);
    EXPECT_EQ(status(), failed);

    keyring.restart();
    retry();
    waitForEnd();
    EXPECT_EQ(notice(), "转写服务出错（HTTP 503）" + billed) << "the second chunk had gone out";
    // Both requests belong to the retry: the long chunk that was stored, and the short one that
    // failed.
    EXPECT_EQ(service.count(Step::transcribe), 2);
}

// A run that found no server listening sent nothing, so neither its notice nor the sheet of its retry warns of a bill.
TEST_F(Transcription, ARetryAfterAClosedPortWarnsOfNoSecondBill) {
    // Bound but never put to listen. While it stays open the port is taken, and a connection to it
    // is refused.
    const FileDescriptor closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(closed.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    // Port 0 let the system choose a port; this writes the chosen one back into `address`.
    ASSERT_EQ(getsockname(closed.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The route is exchanged while the app is not running, and the launch below takes up the new
    // one.
    app.quit();
    app.services.network = {fmt::format("127.0.0.1:{}", ntohs(address.sin_port)), service.route().caFile};
    app.launch();
    prepare(postFields(PostProvider::dashScope));
    start();
    waitForEnd();
    EXPECT_EQ(status(), failed);
    const auto told = notice();
    // Looks for the word for billing and not for a whole sentence, so that no form of the warning
    // gets past.
    EXPECT_THAT(told, testing::Not(testing::HasSubstr("计费")));
    relaunch();
    EXPECT_EQ(notice(), told) << "a launch keeps what the failure said";
    requests().retryTranscription();
    waitForAnswer();
    ASSERT_TRUE(controller().consent() && controller().consent()->retryJob) << notice();
    // The app was launched again since the failure, so this can come only from what was kept with
    // the job.
    EXPECT_FALSE(controller().consent()->earlierMayHaveBilled);
}

TEST_F(Transcription, AnUploadThatCouldNotBeDeletedIsDeletedByTheNextJob) {
    prepare(postFields(PostProvider::gemini), longMeeting());
    // The uploaded file is not ready at once, so the job has to ask again after a wait on the
    // clock.
    service.setProcessingPolls(1);
    // Refuses the first deletion, which leaves the uploaded file at the service.
    service.script(Step::remove, 1, Service::reply(503));
    start({.participants = "张三-产品"});
    // The clock stands still by itself. Whenever something waits on it, it is moved a second
    // ahead, without which the job would never ask again.
    ASSERT_TRUE(waitUntil([&] {
        if (clock->pendingCalls() > 0)
            clock->advance(1s);
        return !controller().busy();
    }));
    // A file that could not be deleted does not spoil the job: the text is complete, and the
    // notice tells of the file alone.
    EXPECT_EQ(status(), complete);
    EXPECT_EQ(notice(), uploadLeft);
    EXPECT_GE(service.count(Step::poll), 1);
    EXPECT_THAT(service.heard().at(0).instruction, testing::HasSubstr("张三-产品"));
    EXPECT_THAT(service.files(), SizeIs(1));

    // The next job may belong to another recording. It removes the file that was left as well as
    // its own, so the service ends with none.
    app->browser.select(app.addRecording("下一场", tone(440, 4)));
    start();
    waitForEnd();
    EXPECT_EQ(notice(), "");
    EXPECT_THAT(service.files(), IsEmpty());
}

TEST_F(Transcription, CancellingTheFirstChunkStillTellsOfItsUpload) {
    prepare(postFields(PostProvider::gemini), longMeeting());
    // The answer never comes, so the job is cancelled while its chunk is in flight and its file is
    // already uploaded. The deletion that follows is refused, and the notice must tell of both.
    service.script(Step::transcribe, 1, Service::stall());
    service.script(Step::remove, 1, Service::reply(503));
    start();
    ASSERT_TRUE(waitUntil([&] { return service.count(Step::transcribe) == 1; }));
    cancel();
    EXPECT_EQ(notice(), cancelledNotice + "。" + uploadLeft);
}

TEST_F(Transcription, CutAnswersShrinkTheChunkThreeTimesAndAreNeverStored) {
    const std::string limitReached = "已达到模型输出上限，未保存截断内容。请取消任务，缩短录音或更换模型后再转写";
    auto fields = postFields(PostProvider::gemini);
    prepare(fields, longMeeting().slice(0, 280));
    // The 280 seconds are tried whole, then as 140, 70 and 60: each cut answer halves the chunk,
    // but not to 35. Request 4 succeeds and is stored. Request 5, the next 60 seconds, is cut as
    // well, and with three reductions used up the job gives up.
    for (const int nth : {1, 2, 3, 5})
        service.script(Step::transcribe, nth, Service::cutAnswer());
    start();
    waitForEnd();
    EXPECT_THAT(secondsHeard(), ElementsAre(280, 140, 70, 60, 60));
    EXPECT_THAT(texts(), ElementsAre("第4段。"));
    EXPECT_EQ(notice(), limitReached);

    relaunch();
    EXPECT_EQ(notice(), limitReached);
    cancel();
    // With the same model the cancelled job offers no retry; it becomes possible once the settings
    // name another model.
    EXPECT_FALSE(requests().canRetryTranscription());

    fields.model = "larger-model";
    configureTranscription(app, fields);
    retry();
    waitForEnd();
    // 280 seconds less the 60 that were kept: the new model is given the whole rest at once, not
    // the size that the old one had shrunk to.
    EXPECT_EQ(secondsHeard().back(), 220);
    EXPECT_THAT(texts(), ElementsAre("第4段。", "第6段。"));
}

TEST_F(Transcription, LessKeptWorkThanConfirmedAsksAgainUnlessTheUserHasCancelled) {
    prepare(postFields(PostProvider::whisper), longMeeting());
    // Requests 1 and 2 store 180 seconds each before the third fails, so the first retry would go
    // on from 360.
    service.script(Step::transcribe, 3, Service::reply(500));
    start();
    waitForEnd();
    // Takes stored chunks away between the question and its confirmation, from `startFrame` on.
    // The consent names the end of what was kept: 360 seconds when the chunk at 180 is about to
    // go, then 180 when the one at 0 is.
    const auto confirmAndLose = [&](std::int64_t startFrame) {
        waitForAnswer();
        EXPECT_EQ(controller().consent().value().confirmedStart, startFrame + 180 * second);
        execute(fmt::format("DELETE FROM post_chunks WHERE start_frame >= {}", startFrame));
        confirm();
    };

    requests().retryTranscription();
    confirmAndLose(180 * second);
    waitForEnd();
    EXPECT_EQ(notice(), "可保留的已完成部分有变化，请重新确认发送范围");

    // The cancellation comes too late to keep the store from refusing the range.
    const Future<> reached;
    const Future<> asked;
    // Holds the job just before it resumes: `reached` tells the test that it is there, and `asked`
    // lets it go on. The copies in the handler share their state with the futures outside.
    library().faults().arm(PostJournalFault::beforeResume, [=] {
        reached.resolve();
        asked.get();
    });
    // No retry is requested here, because the changed range has already brought up a new consent.
    confirmAndLose(0);
    EXPECT_TRUE(waitUntil([&] { return reached.isSettled(); }));
    controller().cancel();
    asked.resolve();
    waitForEnd();
    // The range was refused again, but after a cancellation the user is not asked once more.
    EXPECT_EQ(notice(), cancelledNotice);
    EXPECT_FALSE(controller().consent() || controller().sourceLocked());
    // The three requests of the first run; neither of the confirmed retries sent anything.
    EXPECT_EQ(service.count(Step::transcribe), 3);
}

TEST_F(Transcription, ACancellationSettlesWhereverItMeetsTheJob) {
    prepare(postFields(PostProvider::whisper));
    // Cancelled right after the confirmation, which leaves no job behind, unlike the rounds below.
    start();
    cancel();
    EXPECT_EQ(notice(), cancelledNotice);
    EXPECT_FALSE(controller().job());

    // At the first two points nothing has been sent yet and the job ends cancelled. After the
    // commit the text is already stored, so the cancellation comes too late and the job counts as
    // complete.
    for (const auto& [point, outcome, sentence] : {std::tuple{PostJournalFault::afterStart, cancelled, cancelledNotice},
                                                   {PostJournalFault::afterPrepared, cancelled, cancelledNotice},
                                                   {PostJournalFault::afterCommit, complete, "转写已完成，正文保留"}}) {
        SCOPED_TRACE(rawValue(point));
        const Future<> reached;
        const Future<> asked;
        library().faults().arm(point, [=] {
            reached.resolve();
            asked.get();
        });
        start();
        EXPECT_TRUE(waitUntil([&] { return reached.isSettled(); }));
        // Asked for while the job is held at the point and before `asked` lets it go on, so the
        // cancellation cannot arrive early or late.
        controller().cancel();
        asked.resolve();
        waitForEnd();
        // A later round passes the earlier points too, and would be held there if they stayed
        // armed.
        library().faults().disarm(point);
        EXPECT_EQ(status(), outcome);
        EXPECT_EQ(notice(), sentence);
        EXPECT_FALSE(app.facts().transcriptionLocked);
    }
    // Of the four starts, only the one held after its commit got as far as sending.
    EXPECT_EQ(service.count(Step::transcribe), 1);
}

TEST_F(Transcription, ACancellationThatCannotBeRecordedKeepsTheRecordingHeld) {
    prepare(postFields(PostProvider::whisper));
    service.script(Step::transcribe, 1, Service::stall());
    start();
    ASSERT_TRUE(waitUntil([&] { return service.count(Step::transcribe) == 1; }));
    // From here on each update of a job row fails. The request can be stopped, but the cancelled
    // state cannot be stored, so the recording stays held.
    execute("CREATE TRIGGER refuse BEFORE UPDATE ON post_jobs BEGIN SELECT RAISE(ABORT, 'full'); END");
    cancel();
    EXPECT_EQ(notice(), "网络处理已停止，取消状态尚未保存；音频与正文保留");
    EXPECT_TRUE(app.facts().transcriptionBusy);

    // Another program that holds the library is named.
    execute("DROP TRIGGER refuse");
    {
        // A second connection stands for the other program. Its exclusive transaction keeps the
        // app from writing until the rollback.
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        holder.execute("BEGIN EXCLUSIVE");
        cancel();
        EXPECT_EQ(notice(), "网络处理已停止，取消状态尚未保存；音频与正文保留，资料库正被其他程序使用");
        EXPECT_TRUE(app.facts().transcriptionBusy);
        holder.execute("ROLLBACK");
    }
    // With both obstacles gone, cancelling again records what the first two attempts could not,
    // and the recording is free.
    cancel();
    EXPECT_EQ(notice(), cancelledNotice);
    EXPECT_FALSE(app.facts().transcriptionLocked);
}

// Another program that takes the library as the second chunk is about to be claimed stops the job with no chunk in
// flight: it ends interrupted, and keeps saying why after another recording was looked at and after a launch.
TEST_F(Transcription, AJobThatAHoldStoppedBetweenChunksKeepsSayingWhy) {
    // Two chunks, 180 and 5 seconds: the first goes out before the library is held, which is why
    // the sentence still warns of a bill.
    prepare(postFields(PostProvider::whisper), longMeeting().slice(0, 185));
    {
        // Kept to this block, as the steps after it need the library again.
        const HoldBeforeSecondClaim hold(app);
        start();
        waitForEnd();
    }
    const std::string told = "资料库正被其他程序使用，转写未完成" + billed;
    EXPECT_EQ(status(), interrupted);
    EXPECT_EQ(notice(), told);

    app->browser.select(app.addRecording("下一场", tone(440, 4)));
    // The notice has to go along with the job; otherwise the comparison below could pass on a
    // sentence that had never left.
    ASSERT_TRUE(waitUntil([&] { return !controller().job() && notice().empty(); })) << notice();
    app->browser.select(id);
    ASSERT_TRUE(waitUntil([&] { return controller().job().has_value(); }));
    EXPECT_EQ(notice(), told);
    relaunch();
    EXPECT_EQ(notice(), told) << "a launch keeps what the failure said";
}

TEST_F(Transcription, AJobThatQuittingStoppedWaitsAndKeepsItsOwnProvider) {
    prepare(postFields(PostProvider::whisper));
    // Keeps the request open, so that the app quits while its only chunk is on the way.
    service.script(Step::transcribe, 1, Service::stall());
    start();
    ASSERT_TRUE(waitUntil([&] { return service.count(Step::transcribe) == 1; }));
    relaunch();
    EXPECT_TRUE(controller().pendingJobID());
    EXPECT_EQ(status(), interrupted);
    EXPECT_EQ(notice(), "转写已中断，未自动重发");
    // What became of the chunk cannot be known: it was sent, but no answer came. It is marked so
    // and has no attempt of its own any more.
    const auto states = library().database().read([](SQLiteDatabase& db) {
        // ifnull is needed because joining a text with NULL gives NULL, which would hide the state
        // as well.
        return db.column<std::string>("SELECT state||'/'||ifnull(attempt_id,'none') FROM post_chunks");
    });
    EXPECT_THAT(states, ElementsAre("unknown/none"));
    EXPECT_EQ(service.count(Step::transcribe), 1);

    // The settings now name another provider and key, but the retry must still go where the job
    // was first sent.
    configureTranscription(app, postFields(PostProvider::dashScope), "sk-other");
    retry();
    waitForEnd();
    EXPECT_EQ(status(), complete);
    // Request 0 was the stalled one, so this is the retry.
    EXPECT_EQ(service.heard().at(1).provider, PostProvider::whisper);
}

// A job that runs again goes on with the key that it began with, also after the settings replaced it, and its sheet
// and the settings say which key that is until the job lets it go.
TEST_F(Transcription, ARetryAfterTheKeyWasReplacedSendsAndNamesTheKeyItBeganWith) {
    const std::string firstKey = "sk-first-key-1111";
    const std::string secondKey = "sk-second-key-2222";
    // The service takes either key, so a request with the wrong one would not fail; the list of
    // keys heard at the end would show it.
    service.acceptKey(firstKey);
    service.acceptKey(secondKey);
    configureTranscription(app, postFields(PostProvider::whisper), firstKey);
    id = app.addRecording("会议", longMeeting().slice(0, 185));
    app->browser.select(id);
    service.script(Step::transcribe, 2, Service::reply(503));
    start();
    waitForEnd();
    ASSERT_EQ(status(), failed);
    const Uuid jobID = controller().job()->id;
    // Opens the sheet of a retry and returns the replaced key that it names, if there is one. The
    // sheet stays open, and the caller dismisses or confirms it.
    const auto askRetry = [&] {
        requests().retryTranscription();
        waitForAnswer();
        EXPECT_TRUE(controller().consent() && controller().consent()->retryJob) << notice();
        return controller().consent() ? controller().consent()->replacedKey : std::nullopt;
    };
    EXPECT_EQ(askRetry(), std::nullopt) << "the key is still the saved one";
    controller().dismissConsent();
    EXPECT_THAT(app->providers.saved().replacedKeyHolders, IsEmpty());

    configureTranscription(app, postFields(PostProvider::whisper), secondKey);
    const ReplacedKeyHolder holder{ProviderPurpose::transcription, jobID, "会议"};
    // The settings name the failed job as soon as the new key is saved, because its retry still
    // needs the old one.
    EXPECT_THAT(app->providers.saved().replacedKeyHolders, ElementsAre(holder));
    keyring.lock();
    EXPECT_EQ(askRetry(), ReplacedKey{}) << "a locked keyring leaves only the ending out";
    controller().dismissConsent();
    keyring.restart();
    // Once the keyring can be read again, the sheet shows how the first key ends and nothing more
    // of it.
    EXPECT_EQ(askRetry(), ReplacedKey{"1111"});
    confirm();
    waitForEnd();
    EXPECT_EQ(status(), complete);
    std::vector<std::string> keys;
    for (const auto& heard : service.heard())
        keys.push_back(heard.key);
    // Three requests: the long chunk, the short one that failed, and its retry after the second
    // key had been saved.
    EXPECT_THAT(keys, ElementsAre(firstKey, firstKey, firstKey));
    // The job lets go of the key after it completes, and the settings may learn of that a little
    // later.
    EXPECT_TRUE(waitUntil([&] { return app->providers.saved().replacedKeyHolders.empty(); }));
}

// The same fixture set to transcribe on this machine, with the fast model installed and chosen.
// Here an ask leads straight to a job, so these tests wait for the end without confirming.
struct OnDevice : Transcription {
    OnDevice() {
        controller().setLocalModels(models);
        models.models = {XASRModel::fast};
        fields.localPost = {"zh_CN", XASRModel::fast};
    }

    ProviderFields fields{ProviderPurpose::transcription};
};

TEST_F(OnDevice, AnInstalledModelStartsAtOnceWithTheSpeakersTurnsAndReportsItsProgress) {
    // Two voices of different pitch, 7 seconds each; the 14 seconds in all are the upper limit for
    // the progress reports below.
    prepare(fields, conversation({{300, 7}, {900, 7}}));
    const auto analysis = analyzeByPitch(std::make_shared<SpeakerStore>(app->session.library()), id);
    app->browser.setTab(DetailTab::summary);
    requests().askTranscription();
    // The report function is there once the model is at work, so this waits for the real start.
    ASSERT_TRUE(waitUntil([&] { return models.report != nullptr; })) << notice();
    EXPECT_EQ(notice(), "正在本机转写");
    EXPECT_EQ(app->browser.tab(), DetailTab::transcript);
    // The model is given the speakers' turns from the analysis made before the job.
    EXPECT_EQ(models.lastTurns, analysis.turns);
    EXPECT_TRUE(controller().usesModel(XASRModel::fast));

    // Moves the clock, lets the model report and returns the progress that is then shown.
    const auto shownAfter = [&](Duration wait, std::int64_t frames) {
        clock->advance(wait);
        models.report(frames);
        app.run(yieldTurn());
        return controller().progress().processedFrames();
    };
    // 1000 is shown at once. 2000 comes only 50 ms later and is held back. At 100 ms, 500 would go
    // backwards and 15 seconds is more than the recording has, so both are dropped. Dropping them
    // does not use up the wait, so 3000 is shown at that same moment. The full 14 seconds are
    // shown without any wait.
    EXPECT_EQ(shownAfter(0s, 1000), 1000);
    EXPECT_EQ(shownAfter(50ms, 2000), 1000);
    EXPECT_EQ(shownAfter(50ms, 500), 1000);
    EXPECT_EQ(shownAfter(0s, 15 * second), 1000);
    EXPECT_EQ(shownAfter(0s, 3000), 3000);
    EXPECT_EQ(shownAfter(0s, 14 * second), 14 * second);

    models.gate.resolve();
    waitForEnd();
    EXPECT_THAT(texts(), ElementsAre("本机正文。"));
    // A report that arrives after the end is ignored, and the progress stays at 0.
    EXPECT_EQ(shownAfter(1s, 4000), 0);
    EXPECT_FALSE(controller().usesModel(XASRModel::fast));
    EXPECT_EQ(service.server().connectionCount(), 0);
}

TEST_F(OnDevice, AFailureNamesNoBill) {
    prepare(fields);
    // Rejected before the job starts, so the model fails as soon as it waits on the gate.
    models.gate.reject(std::make_exception_ptr(std::runtime_error("the model is damaged")));
    requests().askTranscription();
    waitForEnd();
    EXPECT_EQ(notice(), "本机转写未完成，请检查模型和音频。已完成正文保留，音频未发送。");

    // The first gate stays rejected, so the second run needs a new one for a different error.
    models.gate = {};
    models.gate.reject(std::make_exception_ptr(Error(SystemSpeechEngineError::modelNotInstalled)));
    requests().retryTranscription();
    waitForEnd();
    // An error that the app knows gets its own sentence; the text of the general one above was not
    // shown.
    EXPECT_THAT(notice(), testing::StartsWith("本机语言模型未安装"));
    EXPECT_EQ(status(), failed);
}

// A library that cannot be written is named for what stopped the job, rather than the model or the audio. A read-only
// place is met either by the reads before the start, when they need a connection opened after it became read-only, or
// by the job's first write: either way the words name it.
TEST_F(OnDevice, AReadOnlyOrHeldLibraryIsNamedRatherThanTheModel) {
    prepare(fields);
    // An attempt may stop before its job exists or after. Whichever it was, the next one goes on
    // from there: a retry if there is a job, a new ask if not.
    const auto ask = [&] {
        controller().job() ? requests().retryTranscription() : requests().askTranscription();
        waitForEnd();
        EXPECT_EQ(models.report, nullptr) << "the model heard nothing";
    };
    {
        // Read-only for this block alone; the second half needs the place writable again.
        const ReadOnlyBind readOnly(app.services.libraryFolder);
        ask();
        EXPECT_THAT(notice(), testing::AnyOf("资料库所在位置只读，本机转写未完成。已完成正文保留，音频未发送。",
                                             "音频或转写配置不可用，本地文件未修改，资料库所在位置只读"));
    }
    // A second connection that keeps the library to itself until the rollback. The ask then
    // already fails while it prepares, so the sentence is the one for unusable audio or settings,
    // with the reason added.
    SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
    holder.execute("BEGIN EXCLUSIVE");
    ask();
    EXPECT_EQ(notice(), "音频或转写配置不可用，本地文件未修改，资料库正被其他程序使用");
    holder.execute("ROLLBACK");
}

// Every start first copies the recording within the library, which is where a real full disk stops it.
TEST_F(OnDevice, AFullDiskIsNamedOnEitherRouteBeforeAnythingIsSent) {
    // The library is moved to a small disk of its own while the app is not running. The launch
    // after it starts without on-device models, so they are set again.
    app.quit();
    const SmallDisk disk(app.services.libraryFolder, "8m");
    app.launch();
    controller().setLocalModels(models);
    prepare(postFields(PostProvider::dashScope), tone(440, 20)); // 1.9 MB
    // Besides the sentence, checks that the failed start leaves no job, no connection and no
    // partial copy behind. `asked` is false for the on-device route, which opens no consent.
    const auto stopsAtStart = [&](const std::string& expected, bool asked = true) {
        requests().askTranscription();
        if (asked)
            confirm();
        waitForEnd();
        EXPECT_EQ(notice(), expected);
        EXPECT_FALSE(controller().job());
        EXPECT_EQ(service.server().connectionCount(), 0);
        EXPECT_THAT(listFolder(FileDescriptor::open(app.services.libraryFolder / "PostSnapshots", O_RDONLY)),
                    IsEmpty());
    };
    disk.fill();
    const std::string unsent = "磁盘空间不足，转写未完成。已完成正文保留，音频未发送。";
    stopsAtStart(unsent);
    disk.free();
    // 897 KiB is less than half of what the recording takes: there is room to begin the copy but
    // not to finish it.
    disk.leave(897 << 10);
    stopsAtStart(unsent);

    disk.free();
    configureTranscription(app, fields);
    disk.fill();
    stopsAtStart("磁盘空间不足，本机转写未完成。已完成正文保留，音频未发送。", false);
}

// Goes through what the hosted route needs, one step after another: a client for the chosen
// address, a sign-in and time left on the account. Each step that is missing gives its own notice
// and starts no job.
TEST_F(Transcription, TheHostedRouteNeedsASignInAndTimeAndShrinksCutChunks) {
    HostedService hosted;
    auto draft = app->settings.draft(ProviderPurpose::transcription);
    draftEdits::selectManagedOrigin(draft, hosted.origin());
    prepare(draft.fields, longMeeting().slice(0, 130));
    requests().askTranscription();
    waitForAnswer();
    EXPECT_EQ(notice(), "托管服务地址与当前设置不符，请检查录后转写设置");

    const auto client =
        std::make_shared<ManagedClient>(ManagedEndpoint(hosted.origin()), std::make_shared<NativeManagedVault>());
    // The address now matches, so the next ask gets as far as finding that nobody is signed in.
    controller().setManagedClient(client);
    requests().askTranscription();
    waitForAnswer();
    EXPECT_EQ(notice(), "请先在录后转写设置中登录 Orvane 账号");

    client->sendOTP("lin@example.com", {});
    client->login("lin@example.com", HostedService::code, {});
    // The sheet still opens, but the job is refused for lack of time after the confirmation and
    // leaves nothing to retry.
    hosted.setRemainingSeconds(0);
    start();
    waitForEnd();
    EXPECT_EQ(notice(), "可用转写时长不足");
    EXPECT_EQ(controller().managedFailure(), ManagedFailure::quotaExceeded);
    EXPECT_FALSE(controller().job());

    hosted.setRemainingSeconds(600);
    hosted.intercept("POST run", [&hosted](Peer& peer) {
        // Removes itself before it answers, so that one run alone is refused as cut and the later
        // ones are served as usual.
        hosted.intercept("POST run", {});
        peer.respond(422, R"({"error":{"code":"MAX_TOKENS"}})");
    });
    start({.participants = "张三"});
    waitForEnd();
    // The 130 seconds were cut once, so they were sent again in two smaller chunks, each with a
    // transcript.
    EXPECT_THAT(texts(), ElementsAre(HostedService::transcript, HostedService::transcript)) << notice();
    EXPECT_THAT(hosted.server().requests().back().body, testing::HasSubstr(R"("promptContext":"张三")"));
}

struct HostedTranscription : Transcription {
    // The account's limits are set before the sign-in. The controller gets the very client that
    // signs in, so the next ask finds the account.
    void signIn(const HostedService::Account& account) {
        hosted.setAccount(account);
        auto draft = app->settings.draft(ProviderPurpose::transcription);
        draftEdits::selectManagedOrigin(draft, hosted.origin());
        configureTranscription(app, draft.fields);
        controller().setManagedClient(client);
        client->sendOTP("lin@example.com", {});
        client->login("lin@example.com", HostedService::code, {});
    }
    // Imports the file itself, so that the recording keeps its own format, such as M4A. The import
    // goes past the app, so the list is refreshed before the selection.
    void add(const Path& file) {
        id = library().importAudio(file, "会议").id;
        app.run(app->browser.refresh());
        app->browser.select(id);
    }
    void transcribe() {
        start();
        waitForEnd();
        EXPECT_EQ(status(), complete) << notice();
    }
    // The type and whole seconds of each upload since the last look.
    std::vector<std::string> uploads() {
        std::vector<std::string> found;
        const auto requests = hosted.server().requests();
        // `seen` belongs to the fixture, so a second look begins after the requests of the first.
        // The seconds are the body without its WAV header, at two bytes a frame, and mean nothing
        // for an M4A, whose test compares the type alone.
        for (; seen < requests.size(); ++seen)
            if (const auto& request = requests[seen]; request.method == "PUT")
                found.push_back(fmt::format("{} {}", request.header("Content-Type"),
                                            (request.body.size() - PCM16WAV::headerBytes) / (2 * second)));
        return found;
    }

    HostedService hosted;
    // Declared after the service, whose address it takes.
    const std::shared_ptr<ManagedClient> client =
        std::make_shared<ManagedClient>(ManagedEndpoint(hosted.origin()), std::make_shared<NativeManagedVault>());
    std::size_t seen = 0;
};

// The re-send sheet warns of a second bill only where something sent may have been taken.
TEST_F(HostedTranscription, ARetryAfterAnUploadThatWasRefusedWarnsOfNoSecondBill) {
    signIn({});
    add(writeSound(app.home / "会议.wav", silence(5, {PCM16WAV::sampleRate, 1})));
    // The upload itself is turned away, so the service has taken no audio that could be billed.
    hosted.intercept("PUT audio", [](Peer& peer) { peer.respond(401); });
    start();
    waitForEnd();
    ASSERT_EQ(controller().managedFailure(), ManagedFailure::loginRequired) << notice();
    // Named as on the account page, with where to sign in again.
    EXPECT_EQ(notice(), "登录已失效，请在录后转写设置中重新登录 Orvane 账号");
    hosted.intercept("PUT audio", {});
    client->sendOTP("lin@example.com", {});
    client->login("lin@example.com", HostedService::code, {});
    // Whether the sheet of a retry warns of a second bill.
    const auto warns = [&] {
        requests().retryTranscription();
        waitForAnswer();
        const auto& consent = controller().consent();
        EXPECT_TRUE(consent && consent->retryJob) << notice();
        return consent && consent->earlierMayHaveBilled;
    };
    EXPECT_FALSE(warns());

    // Now the upload goes through and the run after it fails, so the audio was taken and a retry
    // may be billed again.
    hosted.intercept("POST run", [](Peer& peer) { peer.respond(500); });
    controller().confirm(controller().consent()->id, {});
    waitForEnd();
    EXPECT_TRUE(warns()) << "the audio was taken before the run failed";
}

TEST_F(HostedTranscription, ChunksAreNoLongerThanTheAccountAllows) {
    signIn({.maxDurationSeconds = 600});
    // 700 seconds against a limit of 600 give a chunk of 600 and one of 100.
    add(writeSound(app.home / "会议.wav", silence(700, {PCM16WAV::sampleRate, 1})));
    transcribe();
    EXPECT_THAT(uploads(), ElementsAre("audio/wav 600", "audio/wav 100"));
}

TEST_F(HostedTranscription, AnM4AGoesWholeOnlyToAnAccountThatTakes64MiB) {
    // One byte short of 64 MiB. The file is far smaller than that, so it is the account's limit,
    // not the size of the file, that has it sent as WAV.
    signIn({.maxAudioBytes = (64 << 20) - 1});
    add(writeSound(app.home / "memo.m4a", tone(440, 2), AudioEncoding::m4aAac));
    transcribe();
    EXPECT_THAT(uploads(), ElementsAre("audio/wav 2"));
    // The same recording again, without a new sign-in: the limit is taken from the account as it
    // stands when the job runs.
    hosted.setAccount({.maxAudioBytes = 64 << 20});
    transcribe();
    EXPECT_THAT(uploads(), ElementsAre(testing::StartsWith("audio/m4a ")));
}

} // namespace
} // namespace orvane::test
