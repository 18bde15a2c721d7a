#pragma once

#include "local/library/DeletionRecords.h"
#include "local/library/RecoveryReport.h"

#include <set>
#include <span>

namespace orvane {

class DatabaseQueue;

// The end of a deletion, whether it comes at once or at the next launch. Nothing here fails: what cannot be settled
// keeps its journal row and its files, and the result is false.
namespace RecordingDeletion {

// What the deletion's lease holds from the moment it is placed, before the transaction that begins its journal: which
// recordings it is about to erase, so that a kill before that commit leaves them named.
std::string announcement(std::span<const Uuid> recordings);
// Adds to the announcement that agents have lost those recordings, which happens just before the journal's commit.
// Only then does a kill leave them to be made 不共享: before it, agents may still read them. Blocking; fails as the
// file system does.
void announceWithdrawn(const FileDescriptor& lease);
// The journal speaks for the deletion once it is committed.
void withdrawAnnouncement(const FileDescriptor& lease);

// Ends the deletion as its journal stands. A recording that still has its row gets its audio back, and its sharing
// choice unless the deletion was `interrupted` (by the end of the program that ran it); the audio of one that has no
// row is removed. The caller holds the deletion's lease.
bool settle(DatabaseQueue& database, const SafeLibraryPaths& paths, const Uuid& deletion, bool interrupted);

// Settles every deletion that no running procedure holds. A deletion that was cut short before its journal was
// committed, once agents had lost the recordings that its lease names, makes them 不共享, as its journal would have;
// one cut short earlier, whose recordings are still shared, is left to unshareKept().
bool recover(DatabaseQueue& database, const SafeLibraryPaths& paths);

// Makes 不共享 the recordings that a deletion cut short before agents lost them has kept shared, in one write for each
// deletion that the library's commit observers see as any other, and then settles the deletion. Call it once what
// agents read follows those commits. Whether every such deletion's write committed.
bool unshareKept(DatabaseQueue& database, const SafeLibraryPaths& paths);

// The recordings that unshareKept() is still to make 不共享. Nothing when that cannot be read.
std::set<Uuid> owedUnsharing(DatabaseQueue& database, const SafeLibraryPaths& paths);

// The recordings that a deletion which has not committed still holds: those that settling it keeps, oldest first,
// then those that a deletion cut short before its journal names.
std::vector<KeptRecording> undone(DatabaseQueue& database, const SafeLibraryPaths& paths);

// Removes the other files of all erased recordings, each only while it is as the deletion saw it.
bool finishCleanup(DatabaseQueue& database, const SafeLibraryPaths& paths);

// The erased recordings whose other files are still to be removed. Fails as the database does.
std::set<Uuid> pending(DatabaseQueue& database);

} // namespace RecordingDeletion

} // namespace orvane
