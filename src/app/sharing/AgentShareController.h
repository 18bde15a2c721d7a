#pragma once

#include "agent_share/AgentShareAccessLog.h"
#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/library/RecordingActions.h"
#include "app/sharing/SharePublication.h"

namespace orvane {

// Sharing with coding agents: holds the user's decisions for the views, carries out edits in order, and has them
// published (see SharePublication). No operation fails: see message() and syncError().
class AgentShareController : public Observable, private SharePublication::Owner {
public:
    AgentShareController(const AppContext& context, RecordingActions& actions);

    // As last read.
    bool loaded() const { return loaded_; }
    const AgentShareSettings& settings() const override { return stored_.settings; }
    const std::vector<LibraryProject>& projects() const { return stored_.projects; }
    // Newest first.
    const std::vector<AgentShareAccessEntry>& accessLog() const { return accessLog_; }
    // Why the access log could not be read, as last tried: the list is then empty without meaning that agents read
    // nothing.
    const std::optional<std::string>& accessLogFailure() const { return accessLogFailure_; }

    // Null unless available().
    const std::shared_ptr<AgentShareSync>& sync() const { return publication_.sync(); }
    bool available() const { return publication_.available(); }
    const std::optional<std::string>& unavailableReason() const { return publication_.unavailableReason(); }
    // liveAudioCleanupFailure() while live audio that was left to agents, by an earlier run or by live sharing that
    // ended, could not be removed; it stays until a clean-up succeeds.
    const std::optional<std::string>& leftoverLiveAudio() const { return leftoverLiveAudio_; }
    void noteLeftoverLiveAudio(std::string failure) override { set(leftoverLiveAudio_, std::move(failure)); }
    // Tries again to remove what was left, of any session. Blocking.
    void removeLeftoverLiveAudio();
    const std::optional<std::string>& syncError() const { return publication_.syncError(); }
    const std::optional<std::string>& failureCause() const { return publication_.failureCause(); }
    const std::optional<std::string>& rightsCatchingUp() const { return publication_.rightsCatchingUp(); }
    const std::optional<std::string>& storeLost() const { return publication_.storeLost(); }
    // While a publication waits for room on the shared directory's disk: what agents read is then known, and each
    // recording says it and its own setting, where another failure leaves reach() unknown.
    bool waitingForRoom() const { return publication_.readableWhileWaiting().has_value(); }
    const std::optional<std::string>& audioWithoutRoom() const { return publication_.audioWithoutRoom(); }
    const std::optional<std::string>& audioRefused() const { return publication_.audioRefused(); }
    [[nodiscard]] ScopeExit followRoomWhileShown() { return publication_.followRoomWhileShown(); }
    const std::optional<Date>& lastSync() const { return publication_.lastSync(); }
    bool publicationPending() const { return publication_.publicationPending(); }
    // While an edit runs, until what it withdraws is out of agents' reach: the controls that make edits wait for it.
    bool busy() const { return edits_ > 0; }
    // While an edit runs, or the publication that follows it, which brings agents what the edit gives.
    bool updating() const { return busy() || publishingEdits_ > 0; }
    bool updatingSettings() const { return updatingSettings_; }
    // While a folder chosen for a project is slow to tell its real path.
    bool lookingAtPath() const { return lookingAtPaths_ > 0; }
    // Why the last edit or read failed; it also goes to the main window's notice.
    const std::optional<std::string>& message() const override { return message_; }

    enum class Reach { readable, unreadable, unknown };
    // Whether agents can read the recording now, as far as this run can tell: what the library shares once it is
    // published, and, while there is no publisher, what the store of an earlier run still lets them read.
    Reach reach(const Uuid& id) const;

    // While there is no publisher: how many recordings the store of an earlier run still lets agents read.
    std::size_t readableLeftBehind() const {
        return !sync() && publication_.leftBehind() ? publication_.leftBehind()->size() : 0;
    }

    RecordingAgentContext context(const Uuid& id) const;
    // Null when there is none.
    const LibraryProject* project(const std::optional<Uuid>& id) const;
    // These two are about a recording outside the trash.
    AgentSharePolicy::Decision decision(const Uuid& id) const { return decide(context(id), settings()); }
    bool isShared(const Uuid& id) const { return stored_.contexts.contains(id) && decision(id).shared; }

    struct Counts {
        int shared = 0;
        int excluded = 0;
    };
    Counts counts(AgentShareScope scope) const;

    // Reads the settings, projects, contexts and access log again.
    Task<> reload();
    void requestReload();

    // Ignored while another edit runs.
    void update(const std::function<void(AgentShareSettings&)>& change);
    // `created` is called unless it fails.
    void createProject(std::string name, std::function<void()> created = {});
    void renameProject(Uuid id, std::string name);
    void deleteProject(Uuid id);
    void setProjectShared(Uuid id, std::optional<bool> shared);
    void addPath(Uuid id, std::string path);
    void removePath(Uuid id, std::string path);
    void setKind(Uuid id, RecordingKind kind);
    void setIntent(Uuid id, std::optional<NoteIntent> intent);
    void setProject(Uuid id, std::optional<Uuid> projectID);
    void setChoice(Uuid id, AgentShareChoice choice);
    void clearAccessLog();

    // `handler` gets the new settings before they are written, so that what is being withdrawn can stop first.
    void beforeUpdate(std::function<void(const AgentShareSettings&)> handler) { beforeUpdate_ = std::move(handler); }

private:
    using Edit = std::function<void(const AgentShareLibrary&)>;

    struct Stored {
        AgentShareSettings settings;
        std::vector<LibraryProject> projects;
        std::map<Uuid, RecordingAgentContext> contexts;

        bool operator==(const Stored&) const = default;
    };

    AgentSharePolicy::Decision decide(const RecordingAgentContext& context, const AgentShareSettings& settings) const;
    Task<> install();
    Task<std::optional<std::string>> followRecordingAction(RecordingActions::Action action);
    Task<> reread(bool sayFailure);
    void mutate(std::string failure, Edit edit, std::function<void()> done = {});
    Task<> carryOut(std::string failure, Edit edit, std::function<void()> done);
    Task<> addCanonicalPath(Uuid id, std::string path);
    Task<> followPublication() override;
    Task<> refreshAccessLog();
    Task<> emptyAccessLog();
    void tell(const std::string& failure) override;
    void clearMessage() override;

    const AppContext context_;
    Stored stored_;
    bool loaded_ = false;
    std::vector<AgentShareAccessEntry> accessLog_;
    std::optional<std::string> accessLogFailure_;
    std::optional<std::string> leftoverLiveAudio_;
    std::optional<std::string> message_;
    int edits_ = 0;
    int publishingEdits_ = 0;
    bool updatingSettings_ = false;
    int lookingAtPaths_ = 0;
    std::function<void(const AgentShareSettings&)> beforeUpdate_ = [](const AgentShareSettings&) {};
    SharePublication publication_;
};

} // namespace orvane
