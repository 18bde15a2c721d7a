#include "local/capture/CaptureWriter.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "local/capture/CaptureRecovery.h"
#include "local/capture/SourceCaptureCommit.h"
#include "local/capture/SourceCaptureWriter.h"
#include "support/local/CaptureFixture.h"
#include "support/platform/FailingDisk.h"

#include <csignal>

namespace orvane {
namespace {

using namespace test;
using enum CaptureStorageError;
using Report = CaptureRecoveryReport;

constexpr AudioFormat narrow{8000, 1};

// Five seconds, each packet given again where it fails, as the recorder keeps what it could not write.
void writeFiveSeconds(CaptureWriter& writer) {
    for (const auto& packet : packetsOf(tone(440, 5, narrow))) {
        try {
            writer.append(packet);
        } catch (const std::exception&) {
            writer.append(packet);
        }
    }
}

class CaptureWriterTest : public CaptureFixture {
protected:
    CaptureWriter written(double seconds, SealedChunkHandler onSealed = {}) {
        CaptureWriter writer(paths, id, {8000, 1}, " 周会 ", std::move(onSealed));
        for (const auto& packet : packetsOf(tone(440, seconds, narrow)))
            writer.append(packet);
        return writer;
    }

    Path chunkFile(std::size_t index, LibraryFolder place = LibraryFolder::CaptureChunks) const {
        return paths.url({place, CaptureManifest::chunkID(id, index), "caf"});
    }

    // Fails the first time `point` is reached with EIO, and writes five seconds, giving again what failed.
    void writeFailingOnceAt(NamedEnum auto point) {
        std::atomic<int> reached = 0;
        faults().arm(point, [&] {
            if (reached++ == 0)
                throw SystemFailure(LocalLibraryError::storeUnavailable, EIO);
        });
        CaptureWriter writer(paths, id, {8000, 1}, "周会");
        writeFiveSeconds(writer);
        writer.prepareFinal(false);
        faults().disarm(point);
        EXPECT_GT(reached, 2);
        EXPECT_TRUE(writer.manifest().isPartial());
        EXPECT_TRUE(parseJson(readFile(journal))["partial"].get<bool>());
        EXPECT_EQ(readSound(paths.url(captureFinalPath(id))).frames(), 240'000);
    }

    const SafeLibraryPaths& paths = library->paths();
    const Path journal = paths.url(captureJournalPath(id));
};

TEST_F(CaptureWriterTest, JournalsTwoSecondChunksAndHandsThemOn) {
    std::vector<SealedCaptureChunk> sealed;
    auto writer = written(4.5, [&](const auto& chunk) { sealed.push_back(chunk); });

    // The seals behind the writing name the open chunk last.
    ASSERT_TRUE(waitUntil([&] {
        const auto json = parseJson(readFile(journal));
        return json["chunks"].size() == 2 && json.contains("pending");
    }));
    const auto json = parseJson(readFile(journal));
    EXPECT_EQ(json["title"], "周会");
    EXPECT_EQ(json["chunks"][1], (Json{{"id", Uuid::derivedFrom(id.string() + "/1").string()},
                                       {"frames", 16'000},
                                       {"fingerprint", sha256Hex(readFile(chunkFile(1)))}}));
    EXPECT_EQ(json["pending"]["frames"], 0);
    writer.checkpoint();
    EXPECT_EQ((readSound(chunkFile(0)) + readSound(chunkFile(1)) + readSound(chunkFile(2))).samples,
              tone(440, 4.5, narrow).samples);
    ASSERT_EQ(sealed.size(), 3u);
    EXPECT_EQ(sealed[2].start, 32'000);
    EXPECT_EQ(hashFile(sealed[2].open()), sealed[2].fingerprint);
    EXPECT_ERROR(CaptureDomainError::invalidFormat, writer.append(packetsOf(silence(0.01))[0]));
}

// The disk's flush of a full chunk holds up neither the appends nor the audio: the next chunk takes it meanwhile.
TEST_F(CaptureWriterTest, TheNextChunkTakesTheAudioWhileAFullOneIsFlushed) {
    std::atomic<bool> appended = false;
    faults().arm(CaptureFault::afterChunkFinish, [&] { EXPECT_TRUE(waitUntil([&] { return appended.load(); })); });
    std::vector<std::int64_t> starts;
    auto writer = written(3, [&](const auto& chunk) { starts.push_back(chunk.start); });
    appended = true;
    EXPECT_GT(std::filesystem::file_size(chunkFile(1, LibraryFolder::CaptureStaging)), 8'000 * sizeof(float));

    writer.checkpoint();
    EXPECT_THAT(starts, testing::ElementsAre(0, 16'000));
    EXPECT_EQ((readSound(chunkFile(0)) + readSound(chunkFile(1))).samples, tone(440, 3, narrow).samples);
}

// A long recording writes its whole journal for each chunk, so each write counts: a full chunk takes two, one with its
// length before it moves and one that lists it. The second also names the chunk that the writing opened meanwhile,
// which would otherwise take a third.
TEST_F(CaptureWriterTest, TheJournalThatListsAFullChunkNamesTheNextOne) {
    std::atomic<bool> appended = false;
    faults().arm(CaptureFault::afterChunkFinish, [&] { EXPECT_TRUE(waitUntil([&] { return appended.load(); })); });
    CaptureWriter writer(paths, id, {8000, 1}, "周会");
    JournalWrites writes(journal);
    for (const auto& packet : packetsOf(tone(440, 10.5, narrow)))
        writer.append(packet);
    appended = true;
    ASSERT_TRUE(waitUntil([&] { return parseJson(readFile(journal))["chunks"].size() == 5; }));
    const auto json = parseJson(readFile(journal));
    EXPECT_EQ(json["pending"]["id"], CaptureManifest::chunkID(id, 5).string());
    // And one that named the first.
    EXPECT_EQ(writes.count(), 1 + 2 * 5);

    writer.checkpoint();
    EXPECT_EQ(writes.count(), 1 + 2 * 5 + 2);
    EXPECT_EQ(readSound(chunkFile(5)).frames(), 4'000);
}

// A seal that fails behind the writing is tried again by an append, at the latest once a few more chunks wait behind
// it, and the append fails while it does. The same packet, given again, loses nothing.
TEST_F(CaptureWriterTest, ASealThatFailsIsTriedAgainByAnAppendAndLosesNothing) {
    std::atomic<int> moves = 0;
    faults().arm(CaptureFault::afterChunkMove, [&] {
        if (++moves < 3)
            throw SimulatedFault("CaptureFault.afterChunkMove");
    });
    const auto sound = tone(440, 10, narrow);
    const auto packets = packetsOf(sound);
    CaptureWriter writer(paths, id, {8000, 1}, "周会");
    auto next = packets.begin();
    while (writer.manifest().chunks().empty())
        writer.append(*next++);
    ASSERT_TRUE(waitUntil([&] { return moves == 1; }));
    int failures = 0;
    for (; next != packets.end(); ++next) {
        try {
            writer.append(*next);
        } catch (const SimulatedFault&) {
            ++failures;
            writer.append(*next);
        }
    }
    EXPECT_EQ(failures, 1);

    writer.checkpoint();
    EXPECT_FALSE(writer.manifest().isPartial());
    auto chunks = readSound(chunkFile(0));
    for (std::size_t index = 1; index < 5; ++index)
        chunks = chunks + readSound(chunkFile(index));
    EXPECT_EQ(chunks.samples, sound.samples);
}

// After a flush failed, the system may report success for the next one of the same file although it dropped what it
// could not write. The chunk is kept, and the recording is owned up to as possibly incomplete.
TEST_F(CaptureWriterTest, AFlushThatFailedIsNotBelievedWhenItIsTriedAgain) {
    writeFailingOnceAt(CaptureFault::afterChunkFinish);
}

// So with the flush of the folders after a chunk's move: the retry finds the chunk in place and flushes them again.
TEST_F(CaptureWriterTest, AFolderFlushThatFailedAfterAMoveIsNotForgotten) {
    writeFailingOnceAt(FileSystemFault::moveFlush);
}

// A library on a folder that mirrors another and fails a folder's flush with the disk's own EIO when asked.
class FailingDiskTest : public testing::Test {
protected:
    // The next flush of the folder that holds `file` fails.
    void failFlushOf(const LibraryPath& file) const { disk.failFlushOf(library.paths().url(file).parent_path()); }

    // Runs `step` with the next flush of `flushed` failing, and says whether it failed as that flush did.
    bool failsAtFlushOf(const LibraryPath& file, const std::function<void()>& step) const {
        failFlushOf(file);
        const auto done = outcomeOf(step);
        return !done &&
               errorCode<LocalLibraryError>(exceptionOf(done.error())) == LocalLibraryError::storeUnavailable &&
               disk.hasFailedFlush();
    }

    const TemporaryFolder folder;
    const FailingDisk disk{folder / "mount"};
    LocalLibrary library{disk.mount() / "Orvane"};
    const Uuid id = Uuid::random();
};

TEST_F(FailingDiskTest, AFolderFlushThatFailedAfterAChunksMoveIsNotForgotten) {
    failFlushOf({LibraryFolder::CaptureChunks, id, "caf"});
    CaptureWriter writer(library.paths(), id, {8000, 1}, "周会");
    writeFiveSeconds(writer);
    writer.prepareFinal(false);
    EXPECT_TRUE(disk.hasFailedFlush());
    EXPECT_TRUE(writer.manifest().isPartial());
    EXPECT_TRUE(parseJson(readFile(library.paths().url(captureJournalPath(id))))["partial"].get<bool>());
    EXPECT_EQ(readSound(library.paths().url(captureFinalPath(id))).frames(), 240'000);
}

// The last chunk is sealed at the stop. When the flush after its move fails, each retry of the save flushes again, and
// the recording is owned up to as possibly incomplete.
TEST_F(FailingDiskTest, AFolderFlushThatFailedAfterTheLastChunksMoveIsDoneAgain) {
    CaptureWriter writer(library.paths(), id, {8000, 1}, "周会");
    for (const auto& packet : packetsOf(tone(440, 1, narrow)))
        writer.append(packet);
    const auto save = [&] { writer.prepareFinal(false); };
    const LibraryPath chunk{LibraryFolder::CaptureChunks, CaptureManifest::chunkID(id, 0), "caf"};
    ASSERT_TRUE(failsAtFlushOf(chunk, save));
    ASSERT_TRUE(failsAtFlushOf(chunk, save));
    save();
    EXPECT_TRUE(writer.manifest().isPartial());
    EXPECT_TRUE(parseJson(readFile(library.paths().url(captureJournalPath(id))))["partial"].get<bool>());
    EXPECT_EQ(readSound(library.paths().url(captureFinalPath(id))).frames(), 48'000);
}

// The same for the last chunk of a source, and for the move of each finished track into the library, which a commit
// that is tried again finds in place.
TEST_F(FailingDiskTest, AFolderFlushThatFailedAfterTheLastMovesOfSourcesIsDoneAgain) {
    const auto captures = std::make_shared<CaptureLibrary>(std::shared_ptr<LocalLibrary>(&library, [](auto*) {}));
    const CaptureSourceSelection selection(CaptureSourceMode::system, id, "会议");
    SourceCaptureWriter writer(library.paths(), id, selection, "周会");
    const auto epoch = Uuid::random();
    writer.timeline().beginEpoch(epoch, 0);
    std::int64_t frames = 0;
    for (const auto& audio : packetsOf(tone(1000, 1, {48'000, 2}))) {
        const auto time = SourceCaptureMath::duration(frames, audio.format());
        const auto start =
            writer.timeline().accept(CaptureSourceRole::system, epoch, time, audio.frames(), audio.format(), true);
        writer.append({CaptureSourceRole::system, epoch, time, audio}, start, frames == 0);
        frames += audio.frames();
    }
    const LibraryPath chunk{LibraryFolder::SourceChunks, writer.manifest().chunkID(SourceTrackKind::system, 0), "caf"};
    ASSERT_TRUE(failsAtFlushOf(chunk, [&] { writer.checkpoint(); }));
    ASSERT_TRUE(failsAtFlushOf(chunk, [&] { writer.checkpoint(); }));
    const auto prepared = writer.prepare().capture;
    EXPECT_TRUE(prepared.timeline.partial());

    // The mix moves last, out of its own folder.
    const auto commit = [&] { return commitSourceCapture(*captures, prepared, CaptureSaveKind::partial); };
    ASSERT_TRUE(failsAtFlushOf(captureFinalPath(id), commit));
    ASSERT_TRUE(failsAtFlushOf(captureFinalPath(id), commit));
    EXPECT_EQ(commit().captureKind, CaptureSaveKind::partial);
    EXPECT_NEAR(readSound(library.audioURL(id)).seconds(), 1, 0.001);
}

TEST_F(CaptureWriterTest, NeverReusesAnId) {
    std::optional first = written(0);
    EXPECT_ERROR(resourceLimit, written(0));
    EXPECT_EQ(recoverCaptures(*captures), Report{.active = 1});
    first.reset();
    EXPECT_ERROR(corruptJournal, written(0));
    paths.move(captureJournalPath(id), sourceJournalPath(id));
    EXPECT_ERROR(corruptJournal, written(0));
}

TEST_F(CaptureWriterTest, AJournalHoldsTwelveHoursAndNoMore) {
    CaptureManifest manifest(id, {}, "a", Date::now());
    for (std::size_t index = 0; index < maximumCaptureChunks; ++index) {
        manifest.openChunk();
        manifest.closeChunk(96'000, std::string(64, 'f'));
        manifest.sealChunk();
    }
    EXPECT_ERROR(resourceLimit, manifest.openChunk());
    EXPECT_LE(manifest.encode().size(), maximumCaptureJournalBytes);
}

// While the disk lags, the seals behind the writing each hold the journal as it was when they were queued, two for
// each chunk. Behind two hours they share its chunks in place of holding a copy each, and still give it as it was.
TEST_F(CaptureWriterTest, JournalsQueuedBehindALongRecordingShareItsChunks) {
    CaptureManifest manifest(id, {}, "a", Date::now());
    const auto addChunk = [&] {
        manifest.openChunk();
        manifest.closeChunk(96'000, std::string(64, 'f'));
    };
    constexpr std::size_t twoHours = 3600;
    for (std::size_t index = 0; index < twoHours; ++index) {
        addChunk();
        manifest.sealChunk();
    }
    addChunk();
    const auto firstClosed = manifest.encode();

    const auto before = heapBytesInUse();
    std::vector<JournalText> queued;
    for (int seal = 0; seal < 60; ++seal) {
        if (seal > 0)
            addChunk();
        queued.push_back(manifest.text());
        manifest.sealChunk();
        queued.push_back(manifest.text());
    }
    // A copy of the journal each would be some 50 MB.
    EXPECT_LT(heapBytesInUse() - before, 4'000'000);

    EXPECT_EQ(queued.front().bytes(), firstClosed);
    for (const std::size_t index : {0, 1, 2, 118, 119}) {
        const auto journal = CaptureManifest::decode(queued[index].bytes(), id);
        EXPECT_EQ(journal.chunks().size(), twoHours + (index + 1) / 2);
        EXPECT_EQ(journal.pending().has_value(), index % 2 == 0);
    }
}

TEST_F(CaptureWriterTest, EncodesAgainWhenNeitherTheLiveFileNorAnEarlierOneWillDo) {
    paths.create(LiveCaptureEncoding::workPath(id), false).write("in the way");
    writeSound(paths.url(captureFinalPath(id)), silence(0.8), AudioEncoding::m4aAac);
    EXPECT_TRUE(written(1).prepareFinal(false));
    EXPECT_NEAR(readSound(paths.url(captureFinalPath(id))).secondsOf(440), 1, 0.03);
}

TEST_F(CaptureWriterTest, AChunkThatCannotBeClosedCostsOnlyItselfAndIsOwnedUpTo) {
    auto writer = written(2.5);
    std::filesystem::remove(chunkFile(1, LibraryFolder::CaptureStaging));
    EXPECT_ERROR(corruptJournal, writer.prepareFinal(false));
    EXPECT_FALSE(writer.prepareFinal(false));
    EXPECT_TRUE(writer.manifest().isPartial());
    EXPECT_EQ(readSound(paths.url(captureFinalPath(id))).frames(), 96'000);
}

TEST_F(CaptureWriterTest, RecoveryLeavesADamagedArchiveAsItIs) {
    written(4);
    replaceFile(journal.parent_path() / "notes.txt", "not a journal");
    const auto files = archiveFiles();
    const auto sound = readFile(journal);
    const auto edited = [&](const char* pointer, Json value) {
        auto json = parseJson(sound);
        json[Json::json_pointer(pointer)] = std::move(value);
        return writeJson(json);
    };
    for (const auto& damaged :
         {std::string(), sound + std::string(maximumCaptureJournalBytes, ' '), edited("/version", 2),
          edited("/id", Uuid::random().string()), edited("/title", ""), edited("/chunks/0/frames", 16'001),
          edited("/chunks/0", parseJson(sound)["chunks"][1]), edited("/pending", parseJson(sound)["chunks"][1]),
          edited("/chunks/1/fingerprint", std::string(64, '0'))}) {
        replaceFile(journal, damaged);
        EXPECT_EQ(recoverCaptures(*captures), Report{.unresolved = 1}) << damaged.substr(0, 600);
        EXPECT_EQ(archiveFiles(), files);
    }
    replaceFile(journal, sound);
    EXPECT_EQ(recoverCaptures(*captures), Report{.recovered = 1});
    EXPECT_EQ(library->items().at(0).title, "周会");
}

// A meeting that is recovered the next morning still sorts under its own day.
TEST_F(CaptureWriterTest, ARecoveredRecordingIsDatedWhenItsCaptureBegan) {
    written(2);
    auto json = parseJson(readFile(journal));
    const Date yesterday{json["createdAt"].get<double>() - 86'400};
    json["createdAt"] = yesterday.secondsSince1970;
    replaceFile(journal, writeJson(json));
    EXPECT_EQ(recoverCaptures(*captures), Report{.recovered = 1});
    EXPECT_EQ(library->items().at(0).createdAt, yesterday);
}

TEST_F(CaptureWriterTest, TheArchiveStaysUnlessTheCommittedAudioIsIntact) {
    {
        auto writer = written(0.5);
        writer.prepareFinal(false);
        const auto recording = captures->commitCapture(id, "周会", CaptureSaveKind::complete);
        EXPECT_EQ(captures->commitCapture(id, "周会", CaptureSaveKind::complete), recording);

        const Future<> held;
        Worker queue;
        queue.post([audio = library->audioURL(id), held] {
            held.get();
            FileDescriptor::open(audio, O_WRONLY | O_APPEND).write("damage");
        });
        writer.cleanupPlan().schedule(queue);
        held.resolve();
    }
    EXPECT_EQ(recoverCaptures(*captures), Report{.unresolved = 1});
    EXPECT_EQ(archiveFiles().size(), 3u);
}

class CaptureSealKillTest : public CaptureWriterTest, public testing::WithParamInterface<CaptureFault> {};

// A kill while a full chunk is sealed, or while the first journal is flushed, once the chunks after it have taken the
// rest and before a journal names them: the writing goes on however long the disk holds the seal or the flush.
TEST_P(CaptureSealKillTest, TheNextLaunchKeepsWhatTheChunksAfterItTook) {
    library.expectKilled([&](std::shared_ptr<LocalLibrary> there) {
        std::atomic<bool> appended = false;
        there->faults().arm(GetParam(), [&] {
            EXPECT_TRUE(waitUntil([&] { return appended.load(); }));
            std::raise(SIGKILL);
        });
        CaptureWriter writer(there->paths(), id, {8000, 1}, "周会");
        for (const auto& packet : packetsOf(tone(440, 30, narrow)))
            writer.append(packet);
        appended = true;
    });
    reopen();
    EXPECT_EQ(recoverCaptures(*captures), Report{.recovered = 1});
    EXPECT_THAT(archiveFiles(), testing::IsEmpty());
    const auto saved = savedSound(library->items().at(0).id);
    EXPECT_NEAR(saved.seconds(), 30, 0.001);
    EXPECT_NEAR(saved.secondsOf(440), 30, 0.05);
}

INSTANTIATE_TEST_SUITE_P(KilledAt, CaptureSealKillTest,
                         testing::Values(CaptureFault::beforeJournalFlush, CaptureFault::afterChunkFinish,
                                         CaptureFault::afterChunkClose, CaptureFault::afterChunkMove,
                                         CaptureFault::afterCheckpoint),
                         [](const auto& each) { return std::string(rawValue(each.param)); });

} // namespace
} // namespace orvane
