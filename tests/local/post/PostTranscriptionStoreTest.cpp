/*
 * Jobs are driven by hand through the store: start, claim a chunk, then commit its text or fail
 * it, until the recording is covered. Between these steps the tests crash, cancel, damage files or
 * change rows, and then check the job's status, the published text and the files left over. A
 * claim is good for one commit, and a job that has stopped must be resumed before it can be
 * claimed again. The text of each chunk is the second it starts at, so \"012\" means that all
 * three were published once and in order.
 */
#include "PostFixture.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/post/PostChunkFile.h"
#include "local/post/PostJobRows.h"
#include "local/post/PublishedTranscripts.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane::test {

namespace {

using enum PostTranscriptionError;
using GeminiPostProtocol::AudioType;
using testing::ElementsAre;
using testing::SizeIs;

// One second in frames, the unit in which chunks are claimed and progress is counted.
constexpr std::int64_t second = PCM16WAV::sampleRate;
constexpr AudioFormat chunkFormat{PCM16WAV::sampleRate, 1};

// Three seconds, worked through a second at a time.
class PostJobs : public PostFixture {
protected:
    // A job needs a saved provider to lease, so one is in place before any test starts.
    PostJobs() { use(PostProvider::whisper); }

    // The limit of one second splits the recording into chunks that start at 0, 1 and 2 s.
    PostSendingChunk claim(const Uuid& job) { return store->prepareAndClaim(job, second); }
    // Writes the start second as the text: the chunk from frame 2 * second yields \"2\".
    PostJobSnapshot commit(const PostSendingChunk& chunk) {
        return store->commit(chunk, chunkText(chunk.origin(), {{std::to_string(chunk.audio.startFrame / second)}}));
    }
    // One chunk is finished and the next is in flight.
    PostSendingChunk startAndReachSecondChunk() {
        const auto job = start(recording.id).id;
        commit(claim(job));
        return claim(job);
    }
    std::string publishedText() const {
        std::string text;
        for (const auto& document : postDocuments(*library, recording.id))
            text += document.fullText;
        return text;
    }
    Path fileOf(const PostSendingChunk& chunk) const { return library->paths().url(chunk.audio.path); }
    // Needs a job under way, since the copy of the recording is gone once the job has ended.
    Path snapshotFile() const {
        return library.root() / "PostSnapshots" / library.files(LibraryFolder::PostSnapshots).at(0);
    }

    const LocalRecording recording = library.add("会议", tone(440, 3));
};

TEST_F(PostJobs, ALongRecordingReachesAWhisperServerAsThreeChunks) {
    TranscriptionService service;
    const auto fields = postFields(PostProvider::whisper);
    const auto client =
        PostClient::create({PostTransport(service.route()), fields, endpoints::transcription(fields), "sk-test"});
    const auto meeting = library.add("长会", silence(400, chunkFormat));
    auto job = start(meeting.id);
    // No limit is given to the claims, so the store picks the length itself: 180 + 180 + 40 = 400
    // s.
    for (int finished = 1; job.status == PostJobStatus::running; ++finished) {
        const auto chunk = store->prepareAndClaim(job.id);
        job = store->commit(chunk, client->transcribe(store->audio(chunk), chunk.audio.type, chunk.span()));
        // Text is published with every commit, not only when the job is complete.
        EXPECT_THAT(postDocuments(*library, meeting.id), SizeIs(finished));
    }
    std::vector<std::int64_t> lengths;
    for (const auto& heard : service.heard())
        lengths.push_back(heard.frames / second);
    EXPECT_THAT(lengths, ElementsAre(180, 180, 40));
    // The service answers 1.5 s into the chunk, and the second chunk starts at 180 s.
    EXPECT_EQ(job.documents.at(1).sentences.at(0).start, 181.5);
    EXPECT_EQ(job.status, PostJobStatus::complete);
    EXPECT_EQ(job.completedFrames, job.totalFrames);
    EXPECT_THAT(store->jobs(meeting.id), ElementsAre(job));
    EXPECT_EQ(library.count("provider_job_pins"), 0);
    expectNoWorkingFiles();
    // Each chunk's outline is kept with its text, for the list.
    std::vector<PostChunkOutline> outlines;
    for (const auto& document : job.documents)
        outlines.push_back(PostChunkOutline::of(document));
    EXPECT_EQ(library->database().read([&](SQLiteDatabase& db) { return PostJobRows::outlines(db, job.id); }),
              outlines);
}

TEST_F(PostJobs, AFailedJobResumesAtItsUnfinishedChunkWithItsOwnKey) {
    const auto chunk = startAndReachSecondChunk();
    const auto audio = store->audio(chunk);
    const PostJobFailure failure{.notice = "转写服务出错（HTTP 503），已完成正文保留；重试可能再次计费"};
    store->fail(chunk, failure);
    EXPECT_EQ(store->snapshot(chunk.jobID).status, PostJobStatus::failed);
    EXPECT_EQ(store->snapshot(chunk.jobID).failure, failure);
    // What an earlier build reads of the row: the same configuration.
    const auto stored = library.sql("SELECT configuration FROM post_jobs WHERE id=?", {chunk.jobID}).at(0);
    EXPECT_EQ(decodeJson<ProviderConfiguration>(stored.get<std::string>("configuration")), chunk.configuration);
    // A failed job gives out no chunk until it is resumed.
    EXPECT_ERROR(busy, claim(chunk.jobID));
    // The saved settings now name another provider and key. The job must go on with those it was
    // started with.
    saveProvider(*providers, postFields(PostProvider::gemini), "another-key");

    // The caller states how far it believes the job has come. One second is finished, so one frame
    // more is refused, and refused before a new copy of the recording is made.
    EXPECT_ERROR(PostRetryError::rangeChanged, store->resume(chunk.jobID, second + 1));
    EXPECT_THAT(library.files(LibraryFolder::PostSnapshots), SizeIs(0));
    const auto lease = store->resume(chunk.jobID, second);
    EXPECT_EQ(store->snapshot(chunk.jobID).failure, std::nullopt) << "a job that runs again has not failed";
    EXPECT_EQ(providers->read(lease, endpoints::transcription(chunk.configuration.fields())), "sk-test");
    const auto again = claim(chunk.jobID);
    EXPECT_TRUE(store->audio(again) == audio);
    // The second claim is a new attempt at the same chunk, so a late answer to the first can't be
    // stored.
    EXPECT_ERROR(conflict, commit(chunk));
    commit(again);
    EXPECT_EQ(commit(claim(chunk.jobID)).status, PostJobStatus::complete);
    EXPECT_EQ(publishedText(), "012");
    expectNoWorkingFiles();
}

TEST_F(PostJobs, ACrashAnywhereLeavesAnInterruptedJobThatGoesOnWhereItWas) {
    // Each case has the place of the crash and the chunks finished by then. After the commit fault
    // two are finished, because the text was already stored. With no fault the claim succeeds and
    // its answer never comes.
    const std::pair<std::optional<PostJournalFault>, std::int64_t> crashes[] = {
        {PostJournalFault::afterPrepared, 1}, {std::nullopt, 1}, {PostJournalFault::afterCommit, 2}};
    for (const auto& [point, finished] : crashes) {
        const auto job = start(recording.id).id;
        commit(claim(job));
        if (point) {
            library->faults().stopAt(*point);
            EXPECT_THROW(commit(claim(job)), SimulatedFault);
        } else {
            claim(job);
        }
        relaunch();
        // The job reads as interrupted straight after the launch, before recover has been called.
        EXPECT_EQ(store->snapshot(job).status, PostJobStatus::interrupted);
        EXPECT_EQ(store->snapshot(job).completedFrames, finished * second);
        EXPECT_THAT(library.files(LibraryFolder::PostSnapshots), SizeIs(0));
        // The chunk that was cut and not finished keeps its file, 2 - 1 = 1. After a commit none
        // is left, 2 - 2 = 0.
        EXPECT_THAT(library.files(LibraryFolder::PostAudio), SizeIs(2 - finished));
        EXPECT_EQ(store->recover(), 1);
        // The first call has settled the job, so a second finds nothing to do.
        EXPECT_EQ(store->recover(), 0);

        store->resume(job);
        // Claims only what is missing: two chunks after the first two crashes, one after the last.
        for (auto next = finished; next < 3; ++next)
            commit(claim(job));
        EXPECT_EQ(providerSpeakerPublication(*library, recording.id)->scope().publishedJobID, job);
        EXPECT_EQ(publishedText(), "012");
        expectNoWorkingFiles();
    }
}

TEST_F(PostJobs, ARunningJobIsSafeFromOtherStoresAndOtherStarts) {
    const auto chunk = startAndReachSecondChunk();
    EXPECT_ERROR(busy, start(recording.id));
    // One chunk of a job is in flight at a time.
    EXPECT_ERROR(busy, claim(chunk.jobID));
    // A second store on the same folder, as another process would have. It must not take the
    // running job for one left by a crash, nor cancel or resume it.
    PostTranscriptionStore other(std::make_shared<LocalLibrary>(library.root()), providers);
    EXPECT_EQ(other.recover(), 0);
    EXPECT_ERROR(busy, other.cancel(chunk.jobID));
    EXPECT_ERROR(busy, other.resume(chunk.jobID));
    EXPECT_EQ(commit(chunk).completedFrames, 2 * second);
}

TEST_F(PostJobs, ACancelledJobKeepsItsTextAndIsContinuedByANewOne) {
    const auto chunk = startAndReachSecondChunk();
    store->cancel(chunk.jobID);
    // An answer that arrives after the cancel is dropped, and the text finished before it stays
    // published.
    EXPECT_ERROR(conflict, commit(chunk));
    EXPECT_ERROR(conflict, store->resume(chunk.jobID));
    EXPECT_EQ(publishedText(), "0");
    EXPECT_EQ(library.count("provider_job_pins"), 0);
    // A continuation is held to the same check as a resume: the old job finished one second, not
    // one second and a frame.
    EXPECT_ERROR(PostRetryError::rangeChanged, start(recording.id, {chunk.jobID, second + 1}));
    expectNoWorkingFiles();

    const auto next = start(recording.id, {chunk.jobID, second});
    // The finished second is taken over at the start, so only two chunks remain to be claimed.
    EXPECT_EQ(next.completedFrames, second);
    commit(claim(next.id));
    commit(claim(next.id));
    EXPECT_ERROR(conflict, store->cancel(next.id));

    // This job starts from nothing and finishes nothing, so the earlier text stays the published
    // one, though the new job is listed first.
    store->interrupt(start(recording.id).id);
    EXPECT_EQ(store->jobs(recording.id).at(0).status, PostJobStatus::interrupted);
    EXPECT_EQ(publishedText(), "012");
}

TEST_F(PostJobs, ACancelDuringACutVoidsNothingAndLeavesNoFile) {
    const auto job = start(recording.id).id;
    commit(claim(job));
    // The cancel runs inside the claim, after the chunk is prepared. The claim must notice it,
    // hand out nothing and remove the file it has just cut.
    library->faults().arm(PostJournalFault::afterPrepared, [&] { store->cancel(job); });
    EXPECT_ERROR(conflict, claim(job));
    EXPECT_EQ(store->snapshot(job).status, PostJobStatus::cancelled);
    EXPECT_EQ(publishedText(), "0");
    expectNoWorkingFiles();

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(store->start(recording.id, providers->lease(ProviderPurpose::transcription), {}, stop.get_token()),
                 Cancelled);
    // The stopped start left no job behind, so the list holds only the cancelled one.
    EXPECT_THAT(store->jobs(recording.id), SizeIs(1));
    expectNoWorkingFiles();
}

TEST_F(PostJobs, RefusesTextThatDoesNotBelongToTheChunk) {
    const auto chunk = startAndReachSecondChunk();
    // The chunk covers 1 to 2 s. The first line starts before it, the second ends after it, and
    // the third has an end without a start.
    for (const TranscriptLine& line : {TranscriptLine{"早", 0.9, 1.5}, {"晚", 1.5, 2.1}, {"半", {}, 1.5}})
        EXPECT_ERROR(invalidResponse, store->commit(chunk, chunkText(chunk.origin(), {line})));
    // Text that names another attempt is refused, even for the right chunk.
    auto foreign = chunk.origin();
    foreign.attemptID = Uuid::random();
    EXPECT_ERROR(conflict, store->commit(chunk, chunkText(foreign, {{"别人"}})));

    // A recording in the trash takes no text. The claim itself survives, so the same chunk can be
    // committed once the recording is restored.
    library->softDelete(recording.id);
    EXPECT_ERROR(conflict, commit(chunk));
    library->restore(recording.id);
    store->commit(chunk, chunkText(chunk.origin(), {{"好", 1, 2}}));
    EXPECT_ERROR(conflict, commit(chunk));
    EXPECT_EQ(publishedText(), "0好");
}

TEST_F(PostJobs, CutsADamagedChunkAgainButNeverTouchesAForeignFile) {
    const auto chunk = startAndReachSecondChunk();
    const auto audio = store->audio(chunk);
    flipByte(fileOf(chunk));
    // The store sees that the file no longer matches its digest and cuts the stretch again, to the
    // same bytes.
    EXPECT_TRUE(store->audio(chunk) == audio);
    const auto digest = [&] {
        return library.sql("SELECT audio_digest FROM post_chunks WHERE id=?", {chunk.chunkID})
            .at(0)
            .get<std::string>("audio_digest");
    };
    const auto stored = digest();
    // A cut that is not the claimed stretch is never sent, and leaves no file.
    for (const auto& [frames, reachesEnd] : {std::pair{2 * second + 1, true}, {second, true}}) {
        // Each refused cut removes the file, so it is written anew and then damaged to force
        // another cut.
        PostChunkFile(library->paths(), chunk.jobID, chunk.chunkID).write(audio);
        flipByte(fileOf(chunk));
        auto claimed = chunk;
        claimed.audio.frameCount = frames;
        claimed.audio.reachedEnd = reachesEnd;
        EXPECT_ERROR(conflict, store->audio(claimed));
        EXPECT_FALSE(exists(fileOf(chunk)));
        EXPECT_EQ(digest(), stored);
    }

    // The bytes are right, but this isn't the file the store wrote. It is refused, and neither the
    // cancel nor the next launch deletes it.
    replaceFile(fileOf(chunk), audio);
    EXPECT_ERROR(LocalLibraryError::unsafePath, store->audio(chunk));
    store->cancel(chunk.jobID);
    relaunch();
    EXPECT_TRUE(exists(fileOf(chunk)));
}

TEST_F(PostJobs, AReplacedCopyOfTheAudioFailsTheJobAndVoidsItsChunks) {
    const auto chunk = startAndReachSecondChunk();
    // The same bytes under a new file are enough: the store can no longer tell that the finished
    // text came from this copy, so that text goes too.
    replaceFile(snapshotFile(), readFile(snapshotFile()));
    EXPECT_ERROR(conflict, commit(chunk));
    EXPECT_EQ(store->snapshot(chunk.jobID).status, PostJobStatus::failed);
    EXPECT_EQ(publishedText(), "");
    store->resume(chunk.jobID);
    // Resuming takes a new copy and begins again at the first frame.
    EXPECT_EQ(claim(chunk.jobID).audio.startFrame, 0);
}

TEST_F(PostJobs, OnlyChangedBytesVoidFinishedChunks) {
    const auto chunk = startAndReachSecondChunk();
    store->fail(chunk);
    // Only the recorded length is off here. The resume is refused, but the audio is unchanged and
    // the finished text stays.
    library.sql("UPDATE audio_assets SET frames=frames+1");
    EXPECT_ERROR(conflict, store->resume(chunk.jobID));
    EXPECT_EQ(publishedText(), "0");

    library.sql("UPDATE audio_assets SET frames=frames-1");
    // With the length put right, the bytes themselves now differ, so the text no longer belongs to
    // the recording and is withdrawn.
    library.flipByte(recording);
    EXPECT_ERROR(conflict, store->resume(chunk.jobID));
    EXPECT_EQ(publishedText(), "");
    EXPECT_ERROR(conflict, start(recording.id));
    expectNoWorkingFiles();
}

TEST_F(PostJobs, AChunkThatCannotProveItsSourceIsSentAgain) {
    const auto chunk = startAndReachSecondChunk();
    commit(chunk);
    store->interrupt(chunk.jobID);
    // Two chunks were finished. Without its digest the second no longer counts, so progress falls
    // back from 2 * second to second.
    library.sql("UPDATE post_chunks SET audio_digest=NULL WHERE id=?", {chunk.chunkID});
    EXPECT_EQ(store->snapshot(chunk.jobID).completedFrames, second);
    store->resume(chunk.jobID, second);
    EXPECT_EQ(claim(chunk.jobID).audio.startFrame, second);
}

TEST_F(PostJobs, CutAnswersShortenTheChunksThreeTimesAndThenStopTheJob) {
    use(PostProvider::gemini);
    const auto meeting = library.add("长会", silence(244, chunkFormat));
    const auto job = start(meeting.id).id;
    auto chunk = store->prepareAndClaim(job);
    // Each cut answer halves the chunk, but not below a minute: 244 / 2 = 122, 122 / 2 = 61, and
    // 30.5 is raised to 60.
    for (const auto seconds : {122, 61, 60}) {
        ASSERT_TRUE(store->reduceTruncatedGeminiChunk(chunk));
        // Shortening voids the claim, so an answer to the longer chunk can't be stored.
        EXPECT_ERROR(conflict, commit(chunk));
        chunk = store->prepareAndClaim(job);
        EXPECT_EQ(chunk.audio.startFrame, 0);
        EXPECT_EQ(PCM16WAV::frames(store->audio(chunk)), seconds * second);
    }
    // The fourth request is turned down and the chunk stays as it is. The caller then has to fail
    // the job.
    EXPECT_FALSE(store->reduceTruncatedGeminiChunk(chunk));
    store->fail(chunk);
    EXPECT_TRUE(store->snapshot(job).geminiRetryExhausted());
    EXPECT_ERROR(truncated, store->resume(job));
    store->cancel(job);
    // A new Gemini job that continues this one inherits the used-up limit, so starting over
    // doesn't get round it. Whisper has no such limit.
    EXPECT_ERROR(truncated, start(meeting.id, {job}));
    use(PostProvider::whisper);
    EXPECT_FALSE(start(meeting.id, {job}).geminiFrameLimit);
}

TEST_F(PostJobs, AnM4AGoesWholeOnlyWhereItIsTakenAndFits) {
    auto file = writeSound(library.outside("memo.m4a"), tone(440, 1), AudioEncoding::m4aAac);
    auto memo = library->importAudio(file).id;
    // Reads file and memo by reference, so it follows their later changes. It cancels its job each
    // time, since a second start on a running one would be busy.
    const auto typeOfFirst = [&](std::optional<std::int64_t> limit, bool allowNative) {
        const auto chunk = store->prepareAndClaim(start(memo).id, limit, allowNative);
        // The audio equals the imported file exactly when it is sent as M4A. As WAV it has been
        // converted.
        EXPECT_EQ(store->audio(chunk) == readFile(file), chunk.audio.type == AudioType::m4a);
        store->cancel(chunk.jobID);
        return chunk.audio.type;
    };
    EXPECT_EQ(typeOfFirst({}, true), AudioType::wav);
    use(PostProvider::gemini);
    EXPECT_EQ(typeOfFirst({}, true), AudioType::m4a);
    EXPECT_EQ(typeOfFirst({}, false), AudioType::wav);
    // A second of audio is one frame over this limit, so the file can't go whole and is cut as
    // WAV.
    EXPECT_EQ(typeOfFirst(second - 1, true), AudioType::wav);
    // The MPEG-4 family has many brands, and only QuickTime's is no M4A file, whatever the file's name.
    for (const auto& [name, brand, type] : {std::tuple{"book.m4a", "M4B ", AudioType::m4a},
                                            {"book.m4b", "M4B ", AudioType::m4a},
                                            {"movie.m4a", "qt  ", AudioType::wav}}) {
        file = encodeSound(library.outside(name), tone(440, 1), {"-c:a", "aac", "-brand", brand, "-f", "mp4"});
        memo = library->importAudio(file).id;
        EXPECT_EQ(typeOfFirst({}, true), type) << name;
    }
    expectNoWorkingFiles();
}

TEST_F(PostJobs, RunsWithoutAKeyOnThisComputerAndThroughTheHostedService) {
    auto fields = postFields(PostProvider::whisper);
    fields.managedOrigin = "https://hosted.example";
    const auto hosted = providers->save(draftOf(*providers, fields)).configuration.postJobConfiguration();
    // A configuration for the hosted service can't start a local job.
    EXPECT_ERROR(conflict, store->startLocal(recording.id, hosted));
    auto chunk = claim(store->startManaged(recording.id, hosted).id);
    EXPECT_EQ(store->managedAudio(chunk).sha256(), sha256Hex(readFile(fileOf(chunk))));
    flipByte(fileOf(chunk));
    // Hosted audio is checked against its digest and not cut again, unlike the audio of an
    // ordinary job.
    EXPECT_ERROR(conflict, store->managedAudio(chunk));
    store->fail(chunk);
    // A job of the hosted service has no key to lease, so the plain resume refuses it and the
    // configuration must be passed in.
    EXPECT_ERROR(conflict, store->resume(chunk.jobID));
    store->resumeManaged(chunk.jobID, hosted);
    // The WAV header takes 44 bytes and each frame two: 44 + 2 * 16'000 = 32'044.
    EXPECT_EQ(store->managedAudio(claim(chunk.jobID)).byteSize(), 44 + 2 * second);
    store->cancel(chunk.jobID);

    fields.managedOrigin.reset();
    fields.localPost = LocalPostModel{"zh-CN"};
    const auto local = providers->save(draftOf(*providers, fields)).configuration;
    const auto job = store->startLocal(recording.id, local).id;
    store->interrupt(job);
    // The fields are the same and only the revision differs, which is enough to refuse the resume.
    EXPECT_ERROR(conflict, store->resumeLocal(job, {local.fields(), local.revision() + 1}));
    store->resumeLocal(job, local);
    EXPECT_EQ(commit(claim(job)).completedFrames, second);
}

} // namespace

} // namespace orvane::test
