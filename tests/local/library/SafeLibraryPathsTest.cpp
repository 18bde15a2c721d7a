/*
 * Tests the layer through which library files are created, read, copied, moved and removed,
 * together with the marks, locks and quarantine built on it. Most tests put something unexpected
 * at a path, such as a link, another file or a replaced folder, and expect the call to refuse and
 * leave it alone. Files are recognised by identity or by an owner mark, not by name alone, since a
 * name can pass to another file between two calls. The fixture gives each test a library of its
 * own in a temporary folder.
 */
#include "base/Json.h"
#include "core/speakers/SpeakerError.h"
#include "local/library/JobLocks.h"
#include "local/library/Quarantine.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/platform/SmallDisk.h"

namespace orvane::test {

namespace {

namespace fs = std::filesystem;
using enum LocalLibraryError;

class LibraryFiles : public testing::Test {
protected:
    // Names a file without making it. The random id keeps paths within a test apart.
    static LibraryPath newPath() { return {LibraryFolder::PostSnapshots, Uuid::random(), "wav"}; }

    LibraryPath make(std::string_view content) const {
        auto path = newPath();
        paths.create(path, false).write(content);
        return path;
    }

    std::string read(const LibraryPath& path) const { return paths.readHandle(path).readAll(); }

    const TemporaryFolder folder;
    const SafeLibraryPaths paths{folder / "Orvane"};
};

TEST_F(LibraryFiles, APlantedLinkIsNeverFollowed) {
    const auto path = newPath();
    const auto other = make("ours");
    // Lies outside the library under the same file name, so that it is reached both through a link
    // at the file and through a link at its folder.
    replaceFile(folder / path.fileName(), "theirs");
    const auto expectRefused = [&] {
        EXPECT_ERROR(unsafePath, paths.url(path));
        EXPECT_ERROR(unsafePath, paths.readHandle(path));
        EXPECT_ERROR(unsafePath, paths.hasEntry(path));
        EXPECT_ERROR(unsafePath, paths.create(path, true));
        EXPECT_ERROR(unsafePath, paths.lease(path));
        EXPECT_ERROR(unsafePath, paths.remove(path));
        EXPECT_ERROR(unsafePath, paths.move(other, path));
        EXPECT_ERROR(unsafePath, paths.move(path, newPath()));
        EXPECT_ERROR(unsafePath, Quarantine(paths).moveIn(path, Uuid::random(), "file"));
        EXPECT_EQ(readFile(folder / path.fileName()), "theirs");
    };
    fs::create_symlink(folder / path.fileName(), paths.root() / path.value());
    expectRefused();
    fs::remove_all(paths.root() / "PostSnapshots");
    // Now the whole folder is a link and path leads to the outside file through it. The file
    // called other went with the old folder, and moving it must still be refused as unsafe.
    fs::create_directory_symlink(folder.path(), paths.root() / "PostSnapshots");
    expectRefused();
    EXPECT_ERROR(unsafePath, paths.names(LibraryFolder::PostSnapshots));
}

TEST_F(LibraryFiles, OnlyTheCacheIsEverReplaced) {
    const auto first = make("first");
    const auto second = make("second");
    // Even with true as its second argument, create does not take over a name that exists.
    EXPECT_ERROR(unsafePath, paths.create(first, true));
    EXPECT_ERROR(unsafePath, paths.move(second, first));
    // 6 is the full length of "second", so the size is right and the taken name is what refuses
    // the copy.
    EXPECT_ERROR(unsafePath, paths.cloneFile(paths.readHandle(second), 6, first));
    EXPECT_EQ(read(first), "first");
    paths.writeCache("third", first);
    EXPECT_EQ(read(first), "third");
    // Exactly these two names: replacing the content left no temporary file behind.
    EXPECT_THAT(paths.names(LibraryFolder::PostSnapshots),
                testing::UnorderedElementsAre(first.fileName(), second.fileName()));
    EXPECT_ERROR(unsafePath, paths.names(LibraryFolder::Audio));
}

TEST_F(LibraryFiles, ACopyIsExactOrAbsent) {
    const auto content = std::string(1 << 20, 'a') + "tail";
    const auto source = paths.readHandle(make(content));
    const auto target = newPath();
    // The source is one byte shorter than the size asked for, which counts as changed audio.
    EXPECT_ERROR(changedAudio, paths.cloneFile(source, source.size() + 1, target));
    std::stop_source stop;
    stop.request_stop();
    // With cloning unavailable the bytes have to be copied, and there the stop request is noticed.
    // The half-made target must not remain.
    paths.faults().arm(FileSystemFault::cloneUnsupported);
    EXPECT_THROW(paths.cloneFile(source, source.size(), target, stop.get_token()), Cancelled);
    EXPECT_ERROR(missingAudio, paths.readHandle(target));
    paths.cloneFile(source, source.size() - 1, target);
    // Copies 1048579 of 1048580 bytes, so just the last letter is missing. Comparing inside
    // EXPECT_TRUE keeps a failure from printing a megabyte of text.
    EXPECT_TRUE(read(target) == content.substr(0, content.size() - 1));
}

TEST_F(LibraryFiles, RemovalSparesAFileThatTookTheName) {
    const auto path = newPath();
    const auto handle = paths.create(path, false);
    const auto identity = paths.identity(handle);
    // The handle still refers to the file first created, while the name now belongs to another
    // one.
    replaceFile(paths.url(path), "theirs");
    EXPECT_ERROR(unsafePath, paths.removeCreated(path, handle));
    EXPECT_FALSE(paths.removeIdentified(path, identity));
    EXPECT_TRUE(paths.removeIdentified(path, paths.entryIdentity(path).value()));
    EXPECT_FALSE(paths.hasEntry(path));
    // The name is already free, and that counts as removed.
    EXPECT_TRUE(paths.removeIdentified(path, identity));
}

TEST_F(LibraryFiles, OnlyItsOwnerRemovesAMarkedFile) {
    const auto path = make("audio");
    const auto job = Uuid::random();
    const auto chunk = Uuid::random();
    EXPECT_ERROR(unsafePath, paths.removePostOwned(path, job, chunk));
    EXPECT_TRUE(FileOwnerAttribute::postOwner.create(paths.readHandle(path), job, chunk.string()));
    // The first mark stays: a second owner gets false and does not overwrite it.
    EXPECT_FALSE(FileOwnerAttribute::postOwner.create(paths.readHandle(path), chunk, job.string()));
    // Owner and part are compared each in its own place, so the right two ids in the wrong order
    // do not match. A post mark does not count as a source mark either.
    EXPECT_ERROR(unsafePath, paths.removePostOwned(path, chunk, job));
    EXPECT_ERROR(unsafePath, paths.removeSourceOwned(path, job, chunk));
    paths.removePostOwned(path, job, chunk);
    EXPECT_FALSE(paths.hasEntry(path));
}

// Only a name that is taken refuses the path. A disk with no room for another file fails as the store, with its cause,
// so that a recording or an import says that the disk is full.
TEST(LibraryFilesOnAFullDisk, ACreateThatFindsNoRoomSaysSoWhereATakenNameIsRefused) {
    const TemporaryFolder folder;
    // The limit of 128 inodes is what runs out, as empty files take up no data blocks.
    const SmallDisk disk(folder / "disk", "4m,nr_inodes=128");
    const SafeLibraryPaths paths(disk.folder() / "Orvane");
    const LibraryPath taken{LibraryFolder::PostSnapshots, Uuid::random(), "wav"};
    paths.create(taken, false);
    EXPECT_ERROR(unsafePath, paths.create(taken, false));
    for (int count = 0;; ++count) {
        try {
            FileDescriptor::open(disk.folder() / fmt::format("filler-{}", count), O_WRONLY | O_CREAT | O_EXCL);
        } catch (const std::system_error& error) {
            ASSERT_EQ(errnoOf(error), ENOSPC);
            break;
        }
    }
    // Caught by hand because the same error has to pass two tests, its kind and the lack of space
    // that caused it.
    try {
        paths.create({LibraryFolder::PostSnapshots, Uuid::random(), "wav"}, false);
        ADD_FAILURE() << "a file was made on a full disk";
    } catch (const std::exception& error) {
        EXPECT_TRUE(isError(error, storeUnavailable)) << error.what();
        EXPECT_TRUE(isOutOfSpace(error)) << error.what();
    }
}

TEST_F(LibraryFiles, ALegacyMarkCountsUntilThereIsACurrentOne) {
    const auto file = paths.readHandle(make("audio"));
    const auto owner = Uuid::random();
    const auto& kind = FileOwnerAttribute::sourceOwner;
    file.setAttribute("app.orvane.source-owner", owner.string() + "/mix");
    // The older attribute already marks the file, so no new mark is made, and its value still
    // matches.
    EXPECT_FALSE(kind.create(file, owner, "mix"));
    EXPECT_TRUE(kind.matches(file, owner, "mix"));
    // Once the current attribute exists it alone decides: mix no longer matches, although the
    // older mark is still on the file.
    file.setAttribute("ai.zuro.orvane.source-owner", owner.string() + "/other");
    EXPECT_FALSE(kind.matches(file, owner, "mix"));
    EXPECT_TRUE(kind.matches(file, owner, "other"));
}

TEST_F(LibraryFiles, ALeaseHasOneHolderAtATime) {
    const LibraryPath lock(LibraryFolder::PostLocks, Uuid::random(), "lock");
    auto lease = paths.lease(lock);
    ASSERT_TRUE(lease);
    EXPECT_FALSE(paths.lease(lock));
    lease.reset();
    // This lease is a temporary and is released at the end of the statement, which leaves the lock
    // free for the next line.
    EXPECT_TRUE(paths.lease(lock));
    lease = JobLocks(paths, JobKind::summary).tryLock(lock.id());
    // Asked through a second JobLocks object. The first was a temporary too, so it is the returned
    // lease that holds the lock.
    EXPECT_FALSE(JobLocks(paths, JobKind::summary).tryLock(lock.id()));
}

TEST_F(LibraryFiles, AStampSurvivesStorageAndARenumberedDeviceButNoChange) {
    const auto path = make("audio");
    const auto file = paths.readHandle(path);
    const auto stamp = decodeJson<LibraryFileStamp>(encodeJson(paths.stamp(file)));
    EXPECT_TRUE(paths.isUnchanged(path, file, stamp));
    auto afterReboot = file.status();
    afterReboot.st_dev += 7;
    // An identity takes the device relative to the one passed in. Raised by 7 on both sides it is
    // unchanged; raised on the file's side alone it is a different file.
    EXPECT_EQ(FileIdentity::of(afterReboot, afterReboot.st_dev), stamp.identity());
    EXPECT_NE(FileIdentity::of(afterReboot, file.status().st_dev), stamp.identity());

    fs::last_write_time(paths.url(path), fs::last_write_time(paths.url(path)) + std::chrono::seconds(1));
    EXPECT_FALSE(paths.isUnchanged(path, file, stamp));
    // A file with two names can be changed through the other one, so neither a stamp nor an
    // identity is given for it.
    fs::create_hard_link(paths.url(path), folder / "second");
    EXPECT_ERROR(SpeakerError::invalidSource, paths.stamp(file));
    EXPECT_ERROR(unsafePath, paths.identity(file));
}

TEST_F(LibraryFiles, AReplacedRootIsNoticedAndNotUsed) {
    const auto path = make("audio");
    fs::rename(paths.root(), folder / "moved");
    // Makes a new library at the old place. The first object notices the change, yet still reads
    // its own file from the folder that was moved away.
    const SafeLibraryPaths impostor(paths.root());
    EXPECT_ERROR(SpeakerError::invalidSource, paths.validateRootIdentity());
    EXPECT_EQ(read(path), "audio");
}

TEST_F(LibraryFiles, QuarantinedFilesComeBackOrAreRemovedByIdentity) {
    const Quarantine quarantine(paths);
    const auto deletion = Uuid::random();
    const auto kept = make("kept");
    const auto erased = make("erased");
    EXPECT_FALSE(quarantine.readHandle(deletion, "a"));
    makeFolders(paths.root() / "Quarantine/stray");
    // A folder whose name is not an id is left out of the list.
    EXPECT_THAT(quarantine.folders(), testing::IsEmpty());
    EXPECT_FALSE(quarantine.lease(deletion));
    const auto lease = quarantine.placeLease(deletion, "named\n");
    EXPECT_FALSE(quarantine.lease(deletion));
    EXPECT_THAT(quarantine.folders(), testing::ElementsAre(deletion));

    const auto identity = paths.entryIdentity(kept);
    EXPECT_TRUE(quarantine.moveIn(kept, deletion, "a").synced);
    // The name is taken, empty, leads out of the folder or, with 129 characters, is too long. Each
    // time the file stays where it was and can still be moved below.
    for (const auto& name : std::vector<std::string>{"a", "", "..", "../b", std::string(129, 'b')})
        EXPECT_ERROR(unsafePath, quarantine.moveIn(erased, deletion, name)) << name;
    // The move itself succeeds and just the sync fails. The identity is returned all the same, so
    // the caller can still find the file.
    paths.faults().arm(FileSystemFault::quarantineSync);
    const auto move = quarantine.moveIn(erased, deletion, "b");
    EXPECT_FALSE(move.synced);
    EXPECT_EQ(quarantine.entryIdentity(deletion, "b"), move.identity);
    EXPECT_EQ(quarantine.readHandle(deletion, "b")->readAll(), "erased");

    // Both files are still inside, and a folder that is not empty is not removed.
    EXPECT_ERROR(storeUnavailable, quarantine.removeFolder(deletion));
    // The identity belongs to b, so the file named a stays.
    EXPECT_FALSE(quarantine.removeIdentified(deletion, "a", *move.identity));
    EXPECT_TRUE(quarantine.removeIdentified(deletion, "b", *move.identity));
    EXPECT_EQ(quarantine.moveOut(deletion, "a", kept)->identity, identity);
    quarantine.removeFolder(deletion);
    EXPECT_THAT(quarantine.folders(), testing::IsEmpty());
    EXPECT_EQ(read(kept), "kept");
}

} // namespace

} // namespace orvane::test
