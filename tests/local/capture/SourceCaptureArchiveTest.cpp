#include "base/Json.h"
#include "local/capture/CaptureRecovery.h"
#include "local/capture/CaptureRemnants.h"
#include "local/capture/LiveCaptureEncoding.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/capture/SourceCaptureCommit.h"
#include "local/capture/SourceCapturePipeline.h"
#include "local/capture/SourceCaptureWriter.h"
#include "support/local/CaptureFixture.h"

#include <deque>
#include <future>

namespace orvane {
namespace {

using namespace test;
using Kind = CaptureSaveKind;
using Role = CaptureSourceRole;
using testing::IsEmpty;

class SourceCaptureArchiveTest : public CaptureFixture {
protected:
    SourceCaptureArchiveTest() {
        writer.emplace(library->paths(), id, CaptureSourceSelection(CaptureSourceMode::both, id, "会议"), "周会");
        beginEpoch();
    }

    void beginEpoch() {
        epoch = Uuid::random();
        epochStart += Duration(24h).count();
        writer->timeline().beginEpoch(epoch, epochStart);
    }

    // Archives both sources as they are heard together, packet by packet.
    void addTogether(const Sound& voice, const Sound& call) {
        hearTogether(voice, call);
        if (failure)
            std::rethrow_exception(failure);
    }

    // The same, but a write that fails keeps its packet and those after it for writeKept(), as the recorder keeps
    // what it could not write.
    void hearTogether(const Sound& voice, const Sound& call) {
        const auto voicePackets = packetsOf(voice);
        const auto callPackets = packetsOf(call);
        std::map<Role, std::int64_t> frames;
        for (std::size_t index = 0; index < std::max(voicePackets.size(), callPackets.size()); ++index) {
            for (const auto& [role, packets] :
                 {std::pair(Role::microphone, &voicePackets), {Role::system, &callPackets}}) {
                if (index >= packets->size())
                    continue;
                const auto& audio = packets->at(index);
                const auto time = epochStart + SourceCaptureMath::duration(frames[role], audio.format());
                const auto start = writer->timeline().accept(role, epoch, time, audio.frames(), audio.format(), true);
                kept.push_back({{role, epoch, time, audio}, start, frames[role] == 0});
                frames[role] += audio.frames();
                if (!failure)
                    writeKept();
            }
        }
    }

    // Writes what addTogether() kept, and keeps the failure of the write that failed.
    void writeKept() {
        failure = nullptr;
        while (!kept.empty()) {
            const auto& [packet, start, afterGap] = kept.front();
            try {
                writer->append(packet, start, afterGap);
            } catch (...) {
                failure = std::current_exception();
                return;
            }
            kept.pop_front();
        }
    }

    // Archives `sound` as heard from `offset` in the epoch on. There is no mix, so finishing must make one.
    void add(Role role, const Sound& sound, Duration offset = {}) {
        std::int64_t frames = 0;
        for (const auto& audio : packetsOf(sound)) {
            const auto time = epochStart + offset.count() + SourceCaptureMath::duration(frames, audio.format());
            const auto start = writer->timeline().accept(role, epoch, time, audio.frames(), audio.format(), true);
            writer->append({role, epoch, time, audio}, start, frames == 0);
            frames += audio.frames();
        }
    }

    CaptureRecoveryReport crashAndRecover() {
        writer.reset();
        return recoverCaptures(*captures);
    }

    Path journalFile() const { return library->paths().url(sourceJournalPath(id)); }
    Json journal() const { return parseJson(library->paths().readHandle(sourceJournalPath(id)).readAll()); }

    std::optional<SourceCaptureWriter> writer;
    std::deque<std::tuple<SourceCapturePacket, std::int64_t, bool>> kept;
    std::exception_ptr failure;
    Uuid epoch;
    std::int64_t epochStart = 0;
};

TEST_F(SourceCaptureArchiveTest, ARebuildPlacesLateSourcesGapsAndLoneSources) {
    add(Role::microphone, tone(440, 1.5, {44'100, 1}));
    add(Role::system, tone(1000, 0.25), 490ms);
    add(Role::system, tone(1000, 0.25), 1s);
    writer->checkpoint();
    beginEpoch();
    add(Role::system, tone(1000, 1));
    writer->checkpoint();
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});

    const auto mix = savedSound(id);
    EXPECT_EQ(mix.frames(), 120'000);
    const std::tuple<double, double, double, double> stretches[] = {{0.2, 0.4, 0.25, 0},
                                                                    {0.5, 0.7, 0.25, 0.25},
                                                                    {0.77, 0.97, 0.25, 0},
                                                                    {1.02, 1.22, 0.25, 0.25},
                                                                    {1.6, 2.4, 0, 0.25}};
    for (const auto& [from, to, voice, call] : stretches) {
        EXPECT_NEAR(mix.slice(from, to).amplitudeAt(440), voice, 0.03) << from;
        EXPECT_NEAR(mix.slice(from, to).amplitudeAt(1000), call, 0.03) << from;
    }
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

TEST_F(SourceCaptureArchiveTest, EpochsOfOddLengthsSurviveARebuild) {
    for (int run = 0; run < 6; ++run) {
        add(Role::microphone, clicks(8200 + 37 * run, {}, {44'100, 1}), 1'234'567ns);
        writer->checkpoint();
        beginEpoch();
    }
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
}

TEST_F(SourceCaptureArchiveTest, AnUnmappedArchiveIsRecoveredAndKept) {
    add(Role::microphone, tone(440, 0.5));
    add(Role::system, tone(1000, 0.5));
    // As at the limit of twelve hours, the timeline has taken a packet that the archive could not.
    const auto extra = packetsOf(tone(440, 0.05)).at(0);
    const auto time = epochStart + Duration(500ms).count();
    writer->timeline().accept(Role::microphone, epoch, time, extra.frames(), extra.format());
    writer->preserveUnmapped({Role::microphone, epoch, time, extra});
    const auto unplaced = SourceArchiveFiles::sealedPath(writer->manifest().chunks.back());

    EXPECT_EQ(crashAndRecover(), (CaptureRecoveryReport{.recovered = 1, .unresolved = 1}));
    EXPECT_EQ(savedSound(id).frames(), 24'000);
    EXPECT_TRUE(library->paths().hasEntry(unplaced));
    EXPECT_GT(captureRemnants(*captures).at(0).bytes, 3 * 24'000 * 4);
    discardCaptureRemnants(*captures, {&id, 1});
    EXPECT_THAT(archiveFiles(), IsEmpty());
    EXPECT_TRUE(captures->committedCapture(id));
}

TEST_F(SourceCaptureArchiveTest, ARebuildThatIsInterruptedBeginsAgain) {
    add(Role::microphone, tone(440, 0.5));
    writer->appendMix(packetsOf(tone(440, 0.05)).at(0));
    writer->checkpoint();
    // It has removed the old mix, which the journal still lists.
    library->paths().remove(SourceArchiveFiles::sealedPath(writer->manifest().chunks.back()));
    faults().stopAt(CaptureFault::afterChunkWrite);
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.unresolved = 1});
    faults().disarm(CaptureFault::afterChunkWrite);
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

// The writes of the journal queued behind a lagging disk share its open page and the pages not yet written, and each
// still gives the journal as it was.
TEST_F(SourceCaptureArchiveTest, JournalsQueuedBehindALaggingDiskShareTheirPages) {
    auto manifest = writer->manifest();
    writer.reset();
    SourceArchiveJournal journal(library->paths(), manifest);
    const auto addChunk = [&] {
        const auto index = journal.manifest().chunks.size();
        journal.manifest().chunks.push_back({.id = manifest.chunkID(SourceTrackKind::primary, index),
                                             .index = index,
                                             .recordedStart = 0,
                                             .frames = 1,
                                             .fingerprint = std::string(64, 'f')});
    };
    for (std::size_t index = 0; index < 2 * SourceArchivePage::chunksPerPage - 90; ++index)
        addChunk();

    const auto before = heapBytesInUse();
    std::vector<SourceArchiveJournal::Write> queued;
    for (int seal = 0; seal < 180; ++seal) {
        addChunk();
        queued.push_back(journal.stage());
    }
    // A copy each of the open page and of the pages not yet written would be over 15 MB.
    EXPECT_LT(heapBytesInUse() - before, 4'000'000);

    // The first, one each side of the second page's sealing, and the last.
    for (const std::size_t index : {0, 89, 90, 179}) {
        SourceArchiveJournal::write(library->paths(), queued[index]);
        EXPECT_EQ(SourceArchiveJournal::read(library->paths(), id).chunks.size(),
                  2 * SourceArchivePage::chunksPerPage - 89 + index);
    }
}

TEST_F(SourceCaptureArchiveTest, ChunksMoveIntoPagesThatAreCheckedAndWrittenAnew) {
    auto manifest = writer->manifest();
    writer.reset();
    for (std::size_t index = 0; index < 257; ++index) {
        manifest.chunks.push_back(
            {.id = manifest.chunkID(SourceTrackKind::primary, index), .index = index, .recordedStart = 0, .frames = 1});
    }
    SourceArchiveJournal written(library->paths(), manifest);
    written.persist();
    EXPECT_EQ(journal()["version"], 2);
    EXPECT_EQ(journal()["chunks"].size(), 1u);

    SourceArchiveJournal reopened(library->paths(), SourceArchiveJournal::read(library->paths(), id));
    reopened.persist();
    EXPECT_EQ(journal()["chunks"].size(), 1u);
    reopened.repaginate();
    reopened.persist();
    const auto page = SourceArchiveFiles::pagePath(captureIdentity(id, "page", "1-0"));
    EXPECT_THAT(library.files(LibraryFolder::SourceJournalPages), testing::ElementsAre(page.fileName()));
    EXPECT_EQ(SourceArchiveJournal::read(library->paths(), id).chunks.size(), 257u);

    library->paths().writeCache(library->paths().readHandle(page).readAll() + " ", page);
    EXPECT_ERROR(CaptureStorageError::corruptJournal, SourceArchiveJournal::read(library->paths(), id));
    discardCaptureRemnants(*captures, {&id, 1});
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

TEST_F(SourceCaptureArchiveTest, ADamagedArchiveIsReportedAndLeftAlone) {
    add(Role::microphone, tone(440, 0.2));
    writer->checkpoint();
    const auto chunk = library->paths().url(SourceArchiveFiles::sealedPath(writer->manifest().chunks.at(0)));
    writer.reset();
    const auto sound = journal();
    const auto files = archiveFiles();
    const std::pair<const char*, Json> damages[] = {
        {"/version", 2},
        {"/id", toJson(Uuid::random())},
        {"/chunks/0/index", 1},
        {"/chunks/0/kind", "other"},
        {"/chunks/0/frames", 9601},
        {"/chunks/0/hostStart", epochStart + 30'000},
        {"/chunks/0/recordedStart", 1},
        {"/chunks/0/recordedStart", nullptr},
    };
    for (const auto& [pointer, value] : damages) {
        auto damaged = sound;
        damaged[Json::json_pointer(pointer)] = value;
        replaceFile(journalFile(), writeJson(damaged));
        EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.unresolved = 1}) << pointer;
    }
    replaceFile(journalFile(), writeJson(sound));
    flipByte(chunk);
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.unresolved = 1});
    EXPECT_EQ(archiveFiles(), files);
}

TEST_F(SourceCaptureArchiveTest, NothingTouchesALiveArchiveOrAnotherOwnersFile) {
    add(Role::microphone, tone(440, 0.2));
    EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{.active = 1});
    EXPECT_THAT(captureRemnants(*captures), IsEmpty());
    EXPECT_ERROR(LocalLibraryError::storeUnavailable, discardCaptureRemnants(*captures, {&id, 1}));

    commitSourceCapture(*captures, writer->prepare().capture, Kind::partial);
    const auto chunk = SourceArchiveFiles::sealedPath(writer->manifest().chunks.at(0));
    library->paths().writeCache("another's", chunk);
    EXPECT_ERROR(LocalLibraryError::unsafePath, writer->cleanupPlan().run());
    writer.reset();
    discardCaptureRemnants(*captures, {&id, 1});
    EXPECT_THAT(archiveFiles(), testing::ElementsAre(chunk.value()));
}

TEST_F(SourceCaptureArchiveTest, AHeldFlushDoesNotHoldTheWritingAndADeathBeforeTheJournalNamesTheNextChunkLosesNone) {
    const Future<> held, released;
    faults().arm(CaptureFault::afterChunkFinish, [=] {
        held.resolve();
        released.get();
        throw SimulatedFault("afterChunkFinish");
    });
    auto writing = std::async(std::launch::async, [&] { addTogether(tone(440, 20), tone(1000, 20)); });
    // The writing ends while the flush is held, whether or not the flush has begun yet; it does begin.
    const bool wrote = waitUntil([&] { return writing.wait_for(0s) == std::future_status::ready; });
    const bool began = waitUntil([&] { return held.isSettled(); });
    released.resolve();
    writing.get();
    ASSERT_TRUE(wrote);
    ASSERT_TRUE(began);
    faults().disarm(CaptureFault::afterChunkFinish);

    // The first chunk of each source is not sealed, and the journal names neither source's second chunk.
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    const auto mix = savedSound(id);
    EXPECT_EQ(mix.frames(), 960'000);
    for (const double at : {2.2, 19.2}) {
        EXPECT_NEAR(mix.slice(at, at + 0.7).amplitudeAt(440), 0.25, 0.03);
        EXPECT_NEAR(mix.slice(at, at + 0.7).amplitudeAt(1000), 0.25, 0.03);
    }
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

// A long recording writes its journal for each chunk of each source, so each write counts: the journal that lists a
// full chunk also names the chunk that the writing opened meanwhile, as it does any chunk named since.
TEST_F(SourceCaptureArchiveTest, TheJournalThatListsAFullChunkNamesTheNextOnes) {
    std::atomic<bool> written = false;
    faults().arm(CaptureFault::afterChunkFinish, [&] { EXPECT_TRUE(waitUntil([&] { return written.load(); })); });
    JournalWrites writes(journalFile());
    addTogether(tone(440, 10.5), tone(1000, 10.5));
    written = true;
    writer->checkpoint();
    // Five full chunks of each of the three tracks, and the checkpoint that closes the rest: a full chunk had taken two
    // writes, and the name of the next a third.
    constexpr int fullChunks = 3 * 5;
    EXPECT_LE(writes.count(), 2 * fullChunks);
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    EXPECT_EQ(savedSound(id).frames(), 504'000);
}

// A source that comes back after a gap ends its chunk there, and the next chunk takes its audio while the seals before
// it are held, as at the end of a full chunk.
TEST_F(SourceCaptureArchiveTest, AGapDoesNotWaitForTheSealsBeforeIt) {
    const Future<> held, released;
    faults().arm(CaptureFault::afterChunkFinish, [=] {
        held.resolve();
        released.get();
    });
    auto writing = std::async(std::launch::async, [&] {
        addTogether(tone(440, 2.5), tone(1000, 2.5));
        add(Role::microphone, tone(440, 1), 3s);
        add(Role::microphone, tone(440, 1), 5s);
    });
    const bool wrote = waitUntil([&] { return writing.wait_for(0s) == std::future_status::ready; });
    const bool began = waitUntil([&] { return held.isSettled(); });
    released.resolve();
    writing.get();
    ASSERT_TRUE(wrote);
    ASSERT_TRUE(began);
    faults().disarm(CaptureFault::afterChunkFinish);

    const auto prepared = writer->prepare().capture.timeline;
    EXPECT_EQ(prepared.frames(Role::microphone), 216'000);
    EXPECT_TRUE(prepared.partial());
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    const auto mix = savedSound(id);
    EXPECT_EQ(mix.frames(), 288'000);
    EXPECT_NEAR(mix.slice(3.1, 3.9).amplitudeAt(440), 0.25, 0.03);
    EXPECT_NEAR(mix.slice(5.1, 5.9).amplitudeAt(440), 0.25, 0.03);
}

// The journal that names the first chunk of each source is flushed behind the writing, as a chunk's seal is.
TEST_F(SourceCaptureArchiveTest, AHeldJournalFlushDoesNotHoldTheStartOfEachSource) {
    const Future<> released;
    faults().arm(CaptureFault::beforeJournalFlush, [=] {
        released.get();
        throw SimulatedFault("beforeJournalFlush");
    });
    auto writing = std::async(std::launch::async, [&] { addTogether(tone(440, 6), tone(1000, 6)); });
    const bool wrote = waitUntil([&] { return writing.wait_for(0s) == std::future_status::ready; });
    released.resolve();
    writing.get();
    ASSERT_TRUE(wrote);
    faults().disarm(CaptureFault::beforeJournalFlush);

    // No seal behind the held flush has run: the journal names only the first chunk of each source.

    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    const auto mix = savedSound(id);
    EXPECT_EQ(mix.frames(), 288'000);
    EXPECT_NEAR(mix.slice(0.1, 0.8).amplitudeAt(440), 0.25, 0.03);
    EXPECT_NEAR(mix.slice(0.1, 0.8).amplitudeAt(1000), 0.25, 0.03);
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

TEST_F(SourceCaptureArchiveTest, ASealThatFailedIsCompletedAsTheWritingGoesOn) {
    std::atomic<int> moves = 0;
    faults().arm(CaptureFault::afterChunkMove, [&] {
        if (moves++ == 0)
            throw SystemFailure(LocalLibraryError::storeUnavailable, ENOSPC);
    });
    addTogether(tone(440, 5), tone(1000, 5));
    writer->checkpoint();
    EXPECT_GT(moves, 4);
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    EXPECT_EQ(savedSound(id).frames(), 240'000);
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

TEST_F(SourceCaptureArchiveTest, TheNextLaunchRemovesAJournalThatADeathCutShortOnceNoCaptureWrites) {
    add(Role::microphone, tone(440, 0.5));
    const auto folder = journalFile().parent_path();
    replaceFile(folder / ".tmp-cut-short", R"({"id":)");
    EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{.active = 1});
    EXPECT_TRUE(std::filesystem::exists(folder / ".tmp-cut-short"));
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

// A death between creating a file of a track, the encoder's work file or the finished track that the tracks are made
// into side by side, and marking it leaves the file empty and without a mark.
TEST_F(SourceCaptureArchiveTest, TheNextLaunchRemovesATracksFileThatADeathLeftUnmarked) {
    const std::function<LibraryPath(const Uuid&, SourceTrackKind)> filesLeft[] = {
        [](const Uuid& session, auto kind) { return LiveCaptureEncoding::workPath(trackArtifactID(session, kind)); },
        [](const Uuid& session, auto kind) { return SourceArchiveFiles::finalPath(session, kind); },
    };
    for (const auto& fileOf : filesLeft) {
        const auto session = Uuid::random();
        writer.emplace(library->paths(), session, CaptureSourceSelection(CaptureSourceMode::both, session, "会议"),
                       "周会");
        beginEpoch();
        addTogether(tone(440, 2.5), tone(1000, 2.5));
        writer.reset();
        for (const auto kind : allCases<SourceTrackKind>())
            library->paths().create(fileOf(session, kind), true);
        EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{.recovered = 1});
        EXPECT_THAT(archiveFiles(), IsEmpty());
    }
}

// The writing goes on into the next chunk of the mix as soon as one is full. A death between creating its file and
// marking it leaves the file empty and without a mark, before the journal names it.
TEST_F(SourceCaptureArchiveTest, TheNextLaunchRemovesAChunkOfTheMixThatADeathLeftUnmarked) {
    add(Role::microphone, tone(440, 4));
    for (const auto& packet : packetsOf(tone(440, 4)))
        writer->appendMix(packet);
    const SourceArchiveChunk next{.id = writer->manifest().chunkID(SourceTrackKind::primary, 2)};
    writer.reset();
    library->paths().create(SourceArchiveFiles::stagingPath(next), true);
    EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{.recovered = 1});
    EXPECT_NEAR(savedSound(id).seconds(), 4, 0.001);
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

// A recovery that removes the old mix's chunks which the journal does not name stops at the first that is gone. One
// that died between two of them leaves the later ones where the mix that it makes again puts its chunks, and the next
// launch takes them over; a file that is not the capture's is refused and kept.
TEST_F(SourceCaptureArchiveTest, ARecoveryRunAgainTakesOverTheChunksOfTheMixThatTheOneBeforeLeft) {
    writer.reset();
    for (const bool isOwn : {true, false}) {
        const auto session = Uuid::random();
        writer.emplace(library->paths(), session, CaptureSourceSelection(CaptureSourceMode::both, session, "会议"),
                       "周会");
        beginEpoch();
        add(Role::microphone, tone(440, 10));
        for (const auto& packet : packetsOf(tone(440, 4)))
            writer->appendMix(packet);
        const SourceArchiveChunk left{.id = writer->manifest().chunkID(SourceTrackKind::primary, 3)};
        writer.reset();
        const auto path = SourceArchiveFiles::stagingPath(left);
        const auto owner = isOwn ? session : Uuid::random();
        SourceArchiveFiles::createOwned(library->paths(), path, owner).write("an old chunk of the mix");
        if (isOwn) {
            EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{.recovered = 1});
            EXPECT_NEAR(savedSound(session).seconds(), 10, 0.001);
            EXPECT_THAT(archiveFiles(), IsEmpty());
        } else {
            EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{.unresolved = 1});
            EXPECT_TRUE(
                FileOwnerAttribute::sourceOwner.matches(library->paths().readHandle(path), owner, left.id.string()));
        }
    }
}

// The call runs on a tenth of a second beyond the voice, which the mixer holds until the epoch closes. When a write of
// it fails, the mix loses what follows and falls short of the sources by less than a block: saving mixes them again.
TEST_F(SourceCaptureArchiveTest, AMixWhoseLastWriteFailsIsMadeAgainFromTheSources) {
    const auto session = Uuid::random();
    const CaptureSourceSelection selection(CaptureSourceMode::both, session, "会议");
    SourceCapturePipeline pipeline(SourceCaptureWriter(library->paths(), session, selection, "周会"),
                                   [](const CapturePacket&) {});
    SourceCaptureBuffer queue(selection, Uuid::random());
    const auto heard = Uuid::random();
    queue.beginEpoch(heard, epochStart);
    pipeline.beginEpoch(heard, epochStart);
    for (const auto& [role, sound] :
         {std::pair(Role::microphone, tone(440, 1, {44'100, 1})), {Role::system, tone(1000, 1.1, {48'000, 2})}}) {
        std::int64_t frames = 0;
        for (const auto& audio : packetsOf(sound)) {
            const auto time = epochStart + SourceCaptureMath::duration(frames, audio.format());
            ASSERT_TRUE(queue.offerBuffer(role, heard, time, audio.format(), audio.samples()));
            frames += audio.frames();
        }
    }
    pipeline.consume(queue, SIZE_MAX);
    faults().arm(CaptureFault::afterChunkWrite,
                 [] { throw SystemFailure(LocalLibraryError::storeUnavailable, ENOSPC); });
    EXPECT_ANY_THROW(pipeline.closeEpoch());
    faults().disarm(CaptureFault::afterChunkWrite);

    const auto prepared = pipeline.writer().prepare().capture;
    EXPECT_EQ(prepared.primary.metadata.frameCount(),
              SourceCaptureMath::outputFrame(prepared.timeline.durationNanoseconds()));
    EXPECT_EQ(prepared.timeline.durationNanoseconds(), 1'100'000'000);
}

TEST_F(SourceCaptureArchiveTest, AStopWhereTheChunksEndMeetsTheFailureOfTheirSealsAndThenSavesThem) {
    faults().arm(CaptureFault::afterChunkFinish,
                 [] { throw SystemFailure(LocalLibraryError::storeUnavailable, ENOSPC); });
    // Each source fills its chunk, and nothing is open when the capture stops. The seal behind the writing may fail
    // before the last write, which then fails as it does; or the stop meets it.
    hearTogether(tone(440, 2), tone(1000, 2));
    if (failure)
        EXPECT_ERROR(LocalLibraryError::storeUnavailable, std::rethrow_exception(failure));
    EXPECT_ERROR(LocalLibraryError::storeUnavailable, writer->prepare());
    faults().disarm(CaptureFault::afterChunkFinish);
    writeKept();
    ASSERT_FALSE(failure);
    const auto prepared = writer->prepare().capture.timeline;
    EXPECT_EQ(prepared.frames(Role::microphone), 96'000);
    // The flush that failed is not believed when it is tried again.
    EXPECT_TRUE(prepared.partial());
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    EXPECT_EQ(savedSound(id).frames(), 96'000);
}

// A move whose folders' flush failed is found in place when it is tried again: the folders are flushed again, and the
// recording is owned up to as possibly incomplete, as after a chunk's own flush that failed.
TEST_F(SourceCaptureArchiveTest, AFolderFlushThatFailedAfterAMoveIsNotForgotten) {
    std::atomic<int> reached = 0;
    faults().arm(FileSystemFault::moveFlush, [&] {
        if (reached++ == 0)
            throw SystemFailure(LocalLibraryError::storeUnavailable, EIO);
    });
    // The seal fails behind the writing, and the next write or the checkpoint meets it; both are tried again.
    hearTogether(tone(440, 5), tone(1000, 5));
    writeKept();
    ASSERT_FALSE(failure);
    try {
        writer->checkpoint();
    } catch (const std::exception&) {
        writer->checkpoint();
    }
    faults().disarm(FileSystemFault::moveFlush);
    EXPECT_GT(reached, 2);
    EXPECT_TRUE(writer->timeline().partial());
    EXPECT_TRUE(journal()["timeline"]["partial"].get<bool>());
    EXPECT_EQ(crashAndRecover(), CaptureRecoveryReport{.recovered = 1});
    EXPECT_EQ(savedSound(id).frames(), 240'000);
}

TEST_F(SourceCaptureArchiveTest, NeverReusesAnId) {
    const auto create = [&] {
        SourceCaptureWriter(library->paths(), id, CaptureSourceSelection(CaptureSourceMode::both, id, "会议"), "周会");
    };
    EXPECT_ERROR(SourceCaptureError::resourceLimit, create());
    writer.reset();
    const auto journal = readFile(journalFile());
    EXPECT_ERROR(SourceCaptureError::resourceLimit, create());
    library->paths().move(sourceJournalPath(id), captureJournalPath(id));
    EXPECT_ERROR(SourceCaptureError::resourceLimit, create());
    EXPECT_EQ(readFile(library->paths().url(captureJournalPath(id))), journal);
}

TEST_F(SourceCaptureArchiveTest, ACommitTakesOnlyWhatWasPreparedAndOnlyOnce) {
    add(Role::microphone, tone(440, 0.2));
    const auto prepared = writer->prepare().capture;
    const auto commit = [&](const auto& capture) { return commitSourceCapture(*captures, capture, Kind::partial); };
    EXPECT_ERROR(SourceCaptureError::invalidSelection, commitSourceCapture(*captures, prepared, Kind::complete));
    auto other = prepared;
    other.primary.fingerprint = prepared.sources.at(0).fingerprint;
    EXPECT_ERROR(LocalLibraryError::changedAudio, commit(other));

    const auto target = SourceArchiveFiles::committedPath(id, SourceTrackKind::primary);
    library->paths().writeCache("another's", target);
    EXPECT_ERROR(LocalLibraryError::unsafePath, commit(prepared));
    library->paths().remove(target);
    EXPECT_THAT(library->items(), IsEmpty());

    const auto recording = commit(prepared);
    EXPECT_EQ(commit(prepared), recording);
    EXPECT_ERROR(LocalLibraryError::changedAudio, commit(other));
    EXPECT_EQ(library.count("capture_source_assets"), 1);
    library->softDelete(id);
    EXPECT_ERROR(LocalLibraryError::notFound, commit(prepared));
}

struct StoppedCommit {
    SourceCommitFault fault;
    bool committed = false;
};

class SourceCaptureDiscardTest : public SourceCaptureArchiveTest, public testing::WithParamInterface<StoppedCommit> {};

// A commit that stopped may have moved tracks into the library's audio without writing a row. Those are still the
// archive's, and go with it; what a recording owns stays.
TEST_P(SourceCaptureDiscardTest, DiscardingLeavesOnlyTheTracksThatARecordingOwns) {
    add(Role::microphone, tone(440, 0.5));
    add(Role::system, tone(1000, 0.5));
    const auto prepared = writer->prepare().capture;
    faults().stopAt(GetParam().fault);
    EXPECT_THROW(commitSourceCapture(*captures, prepared, Kind::partial), SimulatedFault);
    faults().disarm(GetParam().fault);
    writer.reset();

    discardCaptureRemnants(*captures, {&id, 1});
    EXPECT_THAT(archiveFiles(), IsEmpty());
    if (GetParam().committed) {
        EXPECT_THAT(library.files(LibraryFolder::Audio), testing::SizeIs(3));
        captures->validateSourceAssets(captures->sourceCapture(id).value(), id);
    } else {
        EXPECT_THAT(library.files(LibraryFolder::Audio), IsEmpty());
        EXPECT_THAT(library->items(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(StoppedAt, SourceCaptureDiscardTest,
                         testing::Values(StoppedCommit{SourceCommitFault::afterSourceMove},
                                         StoppedCommit{SourceCommitFault::afterPrimaryMove},
                                         StoppedCommit{SourceCommitFault::afterTransaction, true}),
                         [](const auto& each) { return std::string(rawValue(each.param.fault)); });

TEST(SourceArchiveManifestTest, ARebuildLeavesOutWhatLiesBeyondTwelveHours) {
    const auto id = Uuid::random();
    SourceArchiveManifest manifest{id, "周会", {}, SourceCaptureTimeline({CaptureSourceMode::both, id, "会议"})};
    manifest.timeline.beginEpoch(id, 0);
    for (std::size_t index = 0; index < maximumCaptureChunks; ++index) {
        const auto time = Duration(50ms + 2s * index).count();
        const auto start = manifest.timeline.accept(Role::system, id, time, 96'000, {});
        manifest.chunks.push_back({{}, SourceTrackKind::system, index, {}, id, time, start, 96'000});
    }
    manifest.rebuildTimeline();
    manifest.validateRawProvenance();
    EXPECT_TRUE(manifest.unmapped);
    EXPECT_EQ(Duration(manifest.timeline.durationNanoseconds()), 12h - 2s + 50ms);
}

} // namespace
} // namespace orvane
