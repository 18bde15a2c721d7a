#pragma once

#include "agent_share/live/LiveAudioFeed.h"
#include "agent_share/store/AgentShareWriter.h"
#include "base/Enum.h"
#include "base/ScopeExit.h"
#include "base/Worker.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace orvane {

class LocalLibrary;
class ShareLogSettler;

// The places in a publication at which a test may act, as a change of the library would: once its headings are read,
// as its commit begins, and inside a change of rights once its revision is raised, before what it withdraws is
// written down.
ORVANE_ENUM(PublicationFault, headingsRead, commitBegun, revisionRaised);

// Keeps the shared directory in line with one library. While it lives, a commit that withdraws audio has moved that
// audio out of agents' reach before it is committed, and removes it once it is; a commit that withdraws anything else
// that was published has written down beside the live store, before it is committed, what every read must leave out
// of it (or, where that cannot be written, taken the store out of agents' reach until the next publication); and a
// publication that began before a change of rights becomes the live one only with what the change withdrew from it
// written down beside it first.
class AgentShareSync {
public:
    // Creates the directory, and fails unless it can be written. Blocking.
    AgentShareSync(std::shared_ptr<LocalLibrary> library, Path directory);
    ~AgentShareSync();

    // Until there is a publisher: takes out of agents' reach what the library no longer lets out, now and after each
    // commit that may withdraw some, as a publisher does: the audio copies, and what the store holds that was
    // withdrawn, or the store itself where that cannot be written down. Taking the store away also works where
    // nothing can be written, on a full disk. Blocking.
    [[nodiscard]] static ScopeExit guard(std::shared_ptr<LocalLibrary> library, Path directory);

    const Path& directory() const { return directory_; }
    const std::shared_ptr<LiveAudioFeed>& liveAudio() const { return liveAudio_; }

    // Publishes what is shared now. Blocking, one call at a time. A change of the library while it is written does not
    // begin it again: it is committed as it was read, with what the changes since withdrew written down beside it, for
    // the next publication to bring the rest. Fails with AgentShareWriter::Conflict::staleRevision when the rights
    // keep changing under it in ways that a store cannot be narrowed by (sharing or audio turned off, say), and with a
    // SystemFailure of LocalLibraryError::storeUnavailable where the library refuses its own write, which a full or
    // read-only disk refuses as the shared directory's would be.
    AgentShareWriter::Written rebuild(const std::stop_token& stop = {});
    // Whether agents may still read, in what was last published, something that the library no longer lets out.
    // Also when this publisher has published nothing yet: the store may then be of an earlier run. Blocking.
    bool outrunsRights() const;
    // Whether the store in `directory`, of this run or an earlier one, lets agents read nothing that the library no
    // longer lets out. Blocking; fails as reading the store does.
    static bool publishedWithinRights(const LocalLibrary& library, const Path& directory);
    // The recordings that agents can read from the store in `directory`: none when there is no store or it shares
    // nothing. Blocking; fails as reading the store does.
    static std::set<Uuid> readableIn(const Path& directory);
    // Whether what the library lets out now differs from what the store that agents read holds, as after a grant or a
    // withdrawal that no publication has brought yet. Blocking.
    bool rightsPending() const;
    // The recordings that agents can read from what this publisher published, or from an earlier run's store until it
    // has, as the take-backs since have narrowed it; absent where that cannot be told.
    std::optional<std::set<Uuid>> readable() const;
    // Takes what was published out of agents' reach, for a publication that cannot be made. Blocking.
    AgentShareWriter::Withholding withhold();
    // Whether a withdrawal took the store away and no publication has replaced it since.
    bool withheld() const;
    // Whether a withdrawal since the last publication could neither be written beside the store nor take it away, as
    // in a folder that cannot be changed at all, so that agents may still read what it withdrew there.
    bool unwithdrawn() const;
    // Whether the store that agents read is the one this publisher published, with what it withdrew since written down
    // beside it, so that agents read nothing that the library no longer lets out. Blocking.
    bool withdrawalHolds() const;
    // Where what this publisher wrote down beside the live store, for every read to leave out, has been removed or
    // changed by someone else: writes it again, or where that cannot be done, takes the store away. Whether anything
    // was amiss, for a publication to follow at once. Blocking.
    bool keepWithdrawn();

    // What the user asked of a take-back that the end of the program cut short before its commit.
    struct UndoneTakeBack {
        // The titles of the recordings that it withdrew from agents and the library still shares: none where it
        // withdrew a project's folders, say.
        std::vector<std::string> titles;
        // Where it moved recordings to the trash: the titles of all of them, shared or not, that are still outside.
        std::vector<std::string> untrashed;
        // The names of the projects that it withdrew, or withdrew folders of, that agents still see so.
        std::vector<std::string> projects;

        bool operator==(const UndoneTakeBack&) const = default;
    };
    // Nothing when no take-back was cut short, or when its commit came. Call it at a launch, before anything else
    // takes back; it forgets the take-back, and removes a note of one that a kill left before its rename. Blocking.
    static std::optional<UndoneTakeBack> undoneTakeBack(const LocalLibrary& library, const Path& directory);

private:
    class AudioRestriction;

    // What a publication lets agents read, as far as the user can withdraw it.
    struct Reach {
        bool enabled = false;
        std::set<Uuid> recordings;
        // The projects that agents see listed, each with the folders that they see.
        std::map<Uuid, std::set<std::string>> projects;
        bool names = false;
        bool audio = false;
        bool live = false;

        bool within(const Reach& allowed) const;
        // What of this reach `allowed` keeps.
        Reach narrowedTo(const Reach& allowed) const;
        // What of this reach `narrower`, which is within it, leaves out.
        ShareWithdrawal withdrawnBy(const Reach& narrower) const;
        // What `earlier`, of a store older than one of this reach, withdraws that this reach does not share again.
        ShareWithdrawal stillWithdrawnBeside(const ShareWithdrawal& earlier) const;
        bool operator==(const Reach&) const = default;
    };

    static void enforceWithoutPublisher(const LocalLibrary& library, const Path& directory, AudioRestriction& audio);
    Reach reach() const;
    static Reach reachOf(const LocalLibrary& library);
    // As a publication of the snapshot lets agents read it: as reachOf() the library that it was read from.
    static Reach reachOf(const ShareSnapshot& snapshot);
    static std::optional<Reach> storedReach(const Path& directory);
    // What the store that an earlier run left lets agents read; absent when that cannot be told.
    static std::optional<Reach> inheritedReach(const Path& directory);
    // The library's own write, told apart from the shared directory's by its error.
    std::int64_t nextGeneration(std::int64_t stored) const;
    AgentShareWriter::Written publish(std::int64_t generation, const std::stop_token& stop);
    std::uint64_t revision() const;
    void enforceRights();
    void narrowTo(const std::optional<Reach>& published, const std::optional<Reach>& allowed);
    // Whether a publication that began at revision `start` and reaches `reached` can still be committed, narrowed to
    // what the changes since allow of it. Under mutex_.
    bool publishable(std::uint64_t start, const Reach& reached) const;
    void takeUpWithdrawal();
    // Puts what the commit took out of agents' reach on its way to removal.
    void disposeWithdrawn();
    // Empties the store's log as far as readers let it, and once the store file itself holds a generation later than
    // what this publisher wrote down beside it, forgets that. Whether readers let the whole log go, or it failed.
    bool settleLog(const AgentShareWriter::Publication::Emptying& emptying);
    // Notes, before the commit, what a take-back withdraws and what of the library the commit moves to the trash,
    // and forgets it once the commit is seen.
    static void noteTakeBack(const LocalLibrary& library, const Path& directory, const ShareWithdrawal& withdrawal);
    static void forgetTakeBack(const Path& directory);
    // Withdraws from the store in `directory` what `published` lets agents read beyond `narrowed`; from what `known`
    // tells of the store where someone else keeps it busy.
    static bool withdrawBeyond(const LocalLibrary& library, const Path& directory, const Reach& published,
                               const Reach& narrowed,
                               const std::function<std::optional<AgentShareWriter::KnownStore>()>& known = {});
    // The store that agents read, as this publisher knows it, for a take-back that finds it busy.
    std::optional<AgentShareWriter::KnownStore> knownStore() const;

    const std::shared_ptr<LocalLibrary> library_;
    const Path directory_;
    const std::shared_ptr<LiveAudioFeed> liveAudio_ = std::make_shared<LiveAudioFeed>();
    // What agents read until this run has published, and the generation of that store, where it is of this format.
    const std::optional<Reach> inherited_;
    const std::optional<std::int64_t> inheritedGeneration_;
    mutable std::mutex mutex_;
    // Raised by each commit that may change who can read what.
    std::uint64_t revision_ = 0;
    // What the commits since the publication under way began let out, all of them at once: what they allow of it.
    // Unknown where one of them could not tell what it allows.
    std::optional<Reach> allowedSince_;
    bool allowedSinceUnknown_ = false;
    std::optional<Reach> published_;
    // The newest generation that this publisher may have made live: named as its commit begins, since one that fails
    // may still have reached the store's log.
    std::optional<std::int64_t> publishedGeneration_;
    // What this publisher has written beside the live store, until the store file itself holds a later generation:
    // until then, a store that loses its log is read at one that still holds what went.
    std::optional<ShareWithdrawal> withdrawn_;
    // Held while the log is emptied and while what was withdrawn is written again, so that nothing is written again
    // for a store that the emptying has just brought past it.
    std::mutex settling_;
    // Whether the last emptying of the log failed, which is said only once until one does not; under settling_.
    bool emptyingFails_ = false;
    bool withheld_ = false;
    // Whether a withdrawal could neither be written beside the store nor take it away since it was published.
    bool unwithdrawn_ = false;
    // Whether a publication of this run made the store live, which names the library's changes that it holds.
    bool publishedInThisRun_ = false;
    // The speakers' names that publications without them wrote over, for names turned on again.
    SpokenNames spokenNames_;
    // Removes what was withdrawn, which for a large file takes long, once the commit no longer waits for it, and
    // merges the store's search indexes after a publication.
    Worker disposal_{"withdrawn share files"};
    ScopeExit observation_;
    ScopeExit disposalAfterCommit_;
    std::unique_ptr<ShareLogSettler> logSettler_;
    std::unique_ptr<AudioRestriction> audioRestriction_;
};

} // namespace orvane
