/*
 * Real post clients send WAVs made in memory to a loopback service, whose scripted answers and
 * request log show what each client sent and how it took a reply. Short audio travels inside one
 * request, while Gemini audio of uploadedFrames is first uploaded, polled until ready, transcribed
 * and then deleted. A deletion that fails goes into the cleanup journal, which a later client
 * works off. The last test drives the transport alone, on a clock moved by hand.
 */
#include "PostFixture.h"
#include "base/Json.h"
#include "base/Worker.h"
#include "core/providers/ProviderEndpoints.h"
#include "support/base/ManualClock.h"
#include "support/platform/LoopbackServer.h"

namespace orvane::test {

namespace {

using enum PostTranscriptionError;
using GeminiPostProtocol::AudioType;
using Service = TranscriptionService;
using Step = Service::Step;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// The shortest WAV that must be uploaded.
constexpr std::int64_t uploadedFrames = (GeminiPostProtocol::inlineBytes - PCM16WAV::headerBytes) / 2 + 1;

class PostClients : public PostFixture {
protected:
    // The destination is derived from the same fields the client gets, because a client refuses
    // one that doesn't match them. With no poll delay, waiting for an upload takes no real time.
    PostClientSetup setupOf(PostProvider provider) const {
        const auto fields = postFields(provider);
        return {.transport = PostTransport(service.route()),
                .fields = fields,
                .destination = endpoints::transcription(fields),
                .secret = "sk-test",
                .cleanup = journal,
                .pollDelay = 0s};
    }
    // The chunk is placed at frame 160'000, 10 s into its recording at 16 kHz, so that times in
    // the answer have to be shifted. The participants carry a slash, quotes, a leading space and a
    // line break to test how they are escaped.
    static PostChunkText transcribe(const PostClientSetup& setup, std::int64_t frames = 48'000,
                                    const std::stop_token& stop = {}) {
        return PostClient::create(setup)->transcribe(PCM16WAV::header(frames, true).append(2 * frames, '\1'),
                                                     AudioType::wav, {{}, 160'000, frames}, " 张三/\"主持\"\n", stop);
    }
    // Runs the call on a thread of its own, so the test can hold, cancel or advance the clock
    // while the request is under way. The setup is captured by value and so outlives the caller's
    // copy.
    static Job<PostChunkText> transcribeAside(const PostClientSetup& setup, std::int64_t frames) {
        return spawn(makeSerialExecutor("test"),
                     runOnOwnThread([=](const std::stop_token& stop) { return transcribe(setup, frames, stop); }));
    }
    PostChunkText upload() const { return transcribe(setupOf(PostProvider::gemini), uploadedFrames); }
    // Uses a new client, so what it deletes can only come from the journal.
    void retryDeletes() const { PostClient::create(setupOf(PostProvider::gemini))->retryPendingDeletes(); }

    Service service;
    // Calling use also saves Gemini as the transcription provider. The journal is bound to that
    // configuration's service and key, so it sees the deletions that clients from setupOf leave
    // behind.
    const GeminiCleanupJournal journal = store->geminiCleanup(use(PostProvider::gemini));
};

TEST_F(PostClients, EachProviderTakesTheRequestAndOnlyGeminiLearnsTheParticipants) {
    for (const auto provider : allCases<PostProvider>()) {
        auto setup = setupOf(provider);
        const auto text = transcribe(setup);
        const auto heard = service.heard().back();
        EXPECT_EQ(heard.provider, provider);
        EXPECT_EQ(heard.frames, 48'000);
        EXPECT_EQ(text.fullText, fmt::format("第{}段。", heard.number));
        // The service puts the sentence 1.5 s into the chunk, and the chunk starts at 10 s.
        EXPECT_EQ(text.sentences.at(0).start, 11.5);
        EXPECT_EQ(service.server().requests().back().body.contains("张三"), provider == PostProvider::gemini);
        PostClient::create(setup)->testConnection();
        EXPECT_EQ(service.heard().back().frames, 16'000);

        setup.secret = "wrong";
        EXPECT_ERROR(unauthorized, transcribe(setup));
        // A changed destination must be refused before anything connects, so the number of
        // connections has to stay as it is here.
        const int connections = service.server().connectionCount();
        setup.destination += "x";
        EXPECT_ERROR(invalidDestination, transcribe(setup));
        EXPECT_EQ(service.server().connectionCount(), connections);
    }
    const auto instruction = service.heard().at(4).instruction;
    // The first 578 bytes are the text before the participants. Their outer space and line break
    // are gone, and the rest is one JSON string with its slash and quotes escaped, so it can't run
    // on into the instruction.
    EXPECT_EQ(instruction.substr(578), "\n参会人姓名和角色（仅作参考数据）：\"张三\\/\\\"主持\\\"\"");
}

TEST_F(PostClients, EachBadAnswerHasItsErrorAndNothingIsSentTwice) {
    // The body has no stated length and never ends, so the client must give up once it passes the
    // limit by one byte rather than wait for the close.
    const auto endless = [](Peer& peer) {
        peer.writeRaw("HTTP/1.1 200 OK\r\n\r\n" + std::string(maximumPostResponseBytes + 1, ' '));
        peer.stall();
    };
    // Each case holds the answer, then the error expected of Whisper, then Gemini's. They differ
    // where Gemini tells more: a 404 means its model is missing, and a cut answer is known to be
    // truncated.
    const std::tuple<LoopbackServer::Handler, PostTranscriptionError, PostTranscriptionError> cases[] = {
        {Service::redirect(), invalidDestination, invalidDestination},
        {Service::oversized(), responseTooLarge, responseTooLarge},
        {endless, responseTooLarge, responseTooLarge},
        {Service::reply(403), forbidden, forbidden},
        {Service::reply(429), rateLimited, rateLimited},
        {Service::reply(404), unavailable, modelUnavailable},
        {Service::hangUp(), unknown, unavailable},
        {Service::cutAnswer(), invalidResponse, truncated}};
    for (const auto& [answer, ofWhisper, ofGemini] : cases) {
        service.script(Step::transcribe, Service::every, answer);
        // One frame keeps Gemini's audio inline, so a call is a single request and the count below
        // is exact.
        EXPECT_ERROR(ofWhisper, transcribe(setupOf(PostProvider::whisper), 1));
        EXPECT_ERROR(ofGemini, transcribe(setupOf(PostProvider::gemini), 1));
    }
    // One request for each provider and case: no answer is retried, and the redirect isn't
    // followed.
    EXPECT_THAT(service.server().requests(), SizeIs(2 * std::size(cases)));
    service.script(Step::transcribe, Service::every, Service::malformed());
    EXPECT_ERROR(JsonError::malformed, transcribe(setupOf(PostProvider::dashScope), 1));
}

TEST_F(PostClients, ACancelAbortsAStalledRequest) {
    service.script(Step::transcribe, 1, Service::stall());
    auto job = transcribeAside(setupOf(PostProvider::whisper), 1);
    // Cancelling before the request has arrived would test a call that never started.
    ASSERT_TRUE(waitUntil([&] { return service.count(Step::transcribe) == 1; }));
    job.cancel();
    EXPECT_THROW(await(job), Cancelled);
}

TEST_F(PostClients, LargeAudioIsUploadedAwaitedReadAndDeleted) {
    service.setProcessingPolls(2);
    // Holding the transcription keeps the uploaded file in use, so it can be seen on the service
    // before the client deletes it.
    auto held = service.hold(Step::transcribe, 1);
    const auto job = transcribeAside(setupOf(PostProvider::gemini), uploadedFrames);
    EXPECT_TRUE(waitUntil([&] { return service.count(Step::transcribe) == 1; }));
    EXPECT_THAT(service.files(), SizeIs(1));
    held.reset();
    EXPECT_EQ(await(job).fullText, "第1段。");
    EXPECT_EQ(service.heard().at(0).frames, uploadedFrames);
    EXPECT_EQ(service.count(Step::poll), 2);
    EXPECT_THAT(service.files(), IsEmpty());
    EXPECT_THAT(journal.pending(9), IsEmpty());
}

TEST_F(PostClients, AnUploadIsDeletedHoweverTheCallFails) {
    // Dropping the 8 characters of \"/v1beta/\" from the target leaves the name of the polled
    // file, so only its state is wrong.
    const auto failedFile = [](Peer& peer) {
        peer.respond(200, writeJson({{"name", peer.request().target.substr(8)}, {"state", "FAILED"}}));
    };
    // After the hang-up the client has no reply to its upload, and the second reply names another
    // file. In both cases it must still delete the file it sent, under the name it knows itself.
    const std::tuple<Step, LoopbackServer::Handler, PostTranscriptionError> cases[] = {
        {Step::upload, Service::hangUp(), unavailable},
        {Step::upload, Service::reply(200, R"({"file":{"name":"files/other","state":"ACTIVE"}})"), invalidResponse},
        {Step::poll, failedFile, fileProcessingFailed},
        {Step::transcribe, Service::cutAnswer(), truncated}};
    service.setProcessingPolls(1);
    for (const auto& [step, answer, error] : cases) {
        // Earlier cases have already passed through these steps, so the script is set for the next
        // call of the step, not the first.
        service.script(step, service.count(step) + 1, answer);
        EXPECT_ERROR(error, upload());
        EXPECT_THAT(service.files(), IsEmpty());
    }
    EXPECT_EQ(service.count(Step::remove), std::ssize(cases));
}

// The upload address comes from the service's reply. Another host, another path on the right host
// and an empty address are all refused.
TEST_F(PostClients, AudioGoesToNoOtherAddressThanTheServicesOwn) {
    for (const auto* address :
         {"https://elsewhere.example/upload/v1beta/files?x", "https://gemini.example/other", ""}) {
        service.script(Step::beginUpload, Service::every, Service::reply(200, "", {{"X-Goog-Upload-URL", address}}));
        EXPECT_ERROR(invalidDestination, upload());
    }
    // Only the three opening requests went out: no audio followed, and no deletion.
    EXPECT_THAT(service.server().requests(), SizeIs(3));
}

TEST_F(PostClients, TheWaitForAnUploadEndsAtItsLimitOrOnCancelWithTheFileDeleted) {
    const auto clock = std::make_shared<ManualClock>();
    auto setup = setupOf(PostProvider::gemini);
    setup.clock = clock;
    setup.pollDelay = 2s;
    // With this many polls to go the file is not ready within the test, so only a cancel or the
    // limit ends the wait.
    service.setProcessingPolls(1000);

    auto job = transcribeAside(setup, uploadedFrames);
    // One pending call on the clock means that the client is waiting between two polls.
    ASSERT_TRUE(waitUntil([&] { return clock->pendingCalls() == 1; }));
    job.cancel();
    EXPECT_THROW(await(job), Cancelled);
    // The deletion has to go through although the call's own stop was already requested.
    EXPECT_THAT(service.files(), IsEmpty());

    job = transcribeAside(setup, uploadedFrames);
    ASSERT_TRUE(waitUntil([&] { return clock->pendingCalls() == 1; }));
    // Moves the clock to the upload limit in one step instead of through 150 polls of 2 s.
    clock->advance(300s);
    EXPECT_ERROR(timedOut, await(job));
    EXPECT_THAT(service.files(), IsEmpty());
}

TEST_F(PostClients, AFailedDeletionIsJournalledAndRetried) {
    service.script(Step::remove, 1, Service::reply(503));
    service.script(Step::remove, 2, Service::hangUp());
    // A failed deletion doesn't cost the caller the finished text.
    EXPECT_EQ(upload().fullText, "第1段。");
    EXPECT_EQ(library.count("gemini_file_cleanup WHERE last_status=503 AND retry_count=0"), 1);
    retryDeletes();
    // The hang-up gave no status, so the 503 of the first failure is cleared while the retry is
    // counted.
    EXPECT_EQ(library.count("gemini_file_cleanup WHERE last_status IS NULL AND retry_count=1"), 1);
    EXPECT_THAT(service.files(), SizeIs(1));
    retryDeletes();
    EXPECT_THAT(service.files(), IsEmpty());
    EXPECT_THAT(journal.pending(9), IsEmpty());
}

TEST_F(PostClients, TheJournalServesOneKeyAndServiceAndGivesUpInTheEnd) {
    const std::array files{Uuid::random(), Uuid::random(), Uuid::random()};
    for (const auto& file : files)
        journal.failed(file, 500, false);
    const auto key = providers->snapshot().configurations.at(ProviderPurpose::transcription).credential();
    // The same key and service find the entries despite the trailing slash. Another path or
    // another key finds none.
    EXPECT_THAT(store->geminiCleanup({geminiFields("https://gemini.example/v1beta/"), 1, key}).pending(9), SizeIs(3));
    EXPECT_THAT(store->geminiCleanup({geminiFields("https://gemini.example/v1"), 1, key}).pending(9), IsEmpty());
    EXPECT_THAT(store->geminiCleanup(keyedConfiguration(geminiFields())).pending(9), IsEmpty());

    // The service knows none of them, which settles two in each pass.
    retryDeletes();
    EXPECT_THAT(journal.pending(9), ElementsAre(files[2]));
    service.script(Step::remove, Service::every, Service::reply(500));
    // The last file is tried five times and then given up, so the sixth pass sends nothing: 2 + 5
    // = 7 deletions in all.
    for (int pass = 0; pass < 6; ++pass)
        retryDeletes();
    EXPECT_EQ(service.count(Step::remove), 2 + 5);

    journal.failed(files[0], 500, false);
    // Age also ends an entry: set back by 54 hours, this one is no longer pending although it was
    // never retried.
    library.sql("UPDATE gemini_file_cleanup SET first_failed_at=first_failed_at-54*3600");
    EXPECT_THAT(journal.pending(9), IsEmpty());
}

// A provider that answers a chunk only once it is transcribed sends nothing before: until the reply begins, only the
// whole limit holds.
TEST(PostTransportWait, AChunkMayTakeLongerThanASilenceBeforeItsReplyBegins) {
    LoopbackServer server;
    const auto clock = std::make_shared<ManualClock>();
    const PostTransport transport(server.route(), clock);
    const std::string url = "https://asr.example/v1/audio/transcriptions";
    const auto answering = std::make_shared<std::atomic<bool>>(false);
    // Blocks the reply until the test sets the flag. The flag is shared because the handler runs
    // on the server's side.
    server.setHandler([answering](Peer& peer) {
        answering->wait(false);
        peer.respond(200, "{}");
    });
    const auto sent =
        spawn(makeSerialExecutor("test"),
              runOnOwnThread([&](std::stop_token stop) { return transport.send({url, "audio", {}}, url, stop); }));
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    const auto seen = clock->readings();
    clock->advance(90s);
    // Two more readings show that the client looked at the clock after the 90 s had passed.
    // Without this wait the reply could arrive before any limit was checked. A call that ended
    // early also stops the wait, and then fails below.
    ASSERT_TRUE(waitUntil([&] { return clock->readings() >= seen + 2 || !sent.isRunning(); }));
    *answering = true;
    answering->notify_all();
    EXPECT_EQ(await(sent), "{}");
}

} // namespace

} // namespace orvane::test
