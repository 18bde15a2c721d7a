#pragma once

#include "agent_share/ShareRecords.h"
#include "agent_share/store/ShareStoreBuilder.h"

#include <map>
#include <memory>
#include <stop_token>

namespace orvane {

class LocalLibrary;

// Everything that agents may see now; nothing while sharing is off. Each recording is a read of its own, so that
// others get at the database meanwhile. A transcript, summary or name that is damaged is left out. Blocking.
std::optional<ShareSnapshot> agentShareSnapshot(const LocalLibrary& library, const std::stop_token& stop = {});

// The same snapshot, whose recordings are filled in on threads of its own while the caller goes through them in
// order: decoding the transcripts is most of a publication's work, and writing them out the rest.
class AgentShareSnapshotFill {
public:
    // Null while sharing is off. The recordings have their headings at once. A recording that `stored` names, by its
    // id, with the digest of what it is made from that it has now, is only filled in when it is awaited: a store holds
    // it so already. What it is made from is read only where the library has changed it since the state that
    // `stored` names (ShareSnapshot::libraryChange), or where that names none that the library can tell.
    // One that the store holds made from the same with speakers' names shared the other way is not filled in either,
    // where the update writes its speakers without it (ShareStoreContent::inputsWithNamesTurnedOf): turned off, or
    // turned on where `spokenNames` kept them.
    static std::unique_ptr<AgentShareSnapshotFill> begin(const LocalLibrary& library, const std::stop_token& stop = {},
                                                         StoredInputs stored = {},
                                                         const SpokenNames* spokenNames = nullptr);
    // Stops the threads, and waits for them.
    ~AgentShareSnapshotFill();

    const ShareSnapshot& snapshot() const { return snapshot_; }
    // Waits until the recording at `index` is filled in. Throws the failure that ended the filling, which then also
    // ends the other threads.
    void await(std::size_t index);
    // Waits until what the recording at `index` is made from is read, and gives its digest
    // (ShareStoreContent::inputsOf).
    const std::string& inputs(std::size_t index);
    // The same, had speakers' names been shared the other way (ShareStoreContent::inputsWithNamesTurnedOf).
    const std::string& inputsWithNamesTurned(std::size_t index);
    // How many past the one awaited last its threads fill in at most: enough for all of them to be decoding while the
    // caller writes what they filled in.
    static constexpr std::size_t filledAhead = 32;
    // Gives back what the recording at `index` was filled in with, once the caller is done with it: its heading
    // stays, and awaited again, it is filled in again. A caller that gives back each as it goes holds a few at a time.
    void giveBack(std::size_t index);
    // Fills in, on its threads, also those that were left for when they are awaited, and those given back.
    void fillAll();
    // Waits for all of them, and hands the snapshot over.
    ShareSnapshot finish();

private:
    struct State;

    AgentShareSnapshotFill();
    // At most one for each recording.
    void startThreads();

    ShareSnapshot snapshot_;
    std::unique_ptr<State> state_;
};

} // namespace orvane
