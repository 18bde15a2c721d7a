#pragma once

#include "app/AppServices.h"
#include "base/Job.h"
#include "base/Worker.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

namespace orvane {

class Activity;
class LocalLibrary;
class Notice;
class UserDefaults;

// The steps of opening the library, in the order in which they run.
enum class InstallStep {
    // The list shows what the library holds while the recovery runs, which takes long on a busy machine, and is read
    // again after it when it had anything to settle. A failed recovery fails the opening; after it `storageAvailable`
    // is set, and nothing writes before that.
    list,
    captureRecovery,
    captureRemnants,
    agentShare,

    // `libraryOpening` has ended.
    providerSettings,
    post,
    live,
    speechAssets,
    summary,
    providerSpeakerNames,
    speakerServices,
    secondList,

    // `speakerBindingPending` has ended.
    selectionJobs,
    agentShareRebuild,
};

// Why the library in `folder` did not open, and what lets Orvane start again.
std::string libraryOpenFailureLabel(const std::exception& error, const std::filesystem::path& folder);

// Opens the library, once for the process and off the main thread, and then installs each feature on it.
// When it cannot be opened the user is told, and no step runs.
class LibrarySession : public QObject {
    Q_OBJECT

public:
    // The opening starts on a later turn of the loop.
    LibrarySession(const AppServices& services, UserDefaults& defaults, Activity& activity, Notice& notice);
    ~LibrarySession() override;

    // For a feature's constructor: `session.addStep(InstallStep::post, [this] { return install(); });`.
    // Each step is awaited before the next. One that fails is logged, and the opening goes on.
    void addStep(InstallStep step, std::function<Task<>()> install);
    // For the capture recovery step: what it found goes into the recovery notice.
    // `settled`: whether the recovery found anything to work on, and so may have changed the list.
    void reportCaptureRecovery(int recovered, int unresolved, bool settled);

    // Null until the library is open. Steps, and work that needs `storageAvailable`, can rely on it.
    const std::shared_ptr<LocalLibrary>& library() const { return library_; }
    // Settles as soon as the library is open, before any step, or with the reason why it is not.
    const Future<std::shared_ptr<LocalLibrary>>& whenOpen() const { return whenOpen_; }
    // Whether the opening has ended, with its last step or with a failure.
    bool settled() const { return !opening_.isRunning(); }
    // Why the library did not open, in the words of the notice that said so; empty unless it failed. Set before
    // `libraryOpening` ends.
    const std::string& openFailure() const { return openFailure_; }

    // Calls `function(library)` off the main thread, first in, first out. For short calls: the list waits behind
    // them. Anything that reads audio takes library() to runOnOwnThread().
    template <class Function>
    auto run(Function function) {
        return worker_.run([library = library_, function = std::move(function)] mutable { return function(*library); });
    }

Q_SIGNALS:
    // A background check found some recording's audio missing, changed or back again.
    void fileChecksChanged();

private:
    struct CaptureRecovery {
        int recovered = 0;
        int unresolved = 0;
        bool settled = true;
    };

    Task<> open(std::filesystem::path folder, ScopeExit opening, ScopeExit installing);
    Task<> openStorage(std::filesystem::path folder);
    Task<> recoverCaptures();
    Task<> runSteps(InstallStep first, InstallStep last);
    void announceRecovery();
    Task<> unshareKeptErasures();

    const ExecutorPtr executor_;
    UserDefaults& defaults_;
    Activity& activity_;
    Notice& notice_;
    std::multimap<InstallStep, std::function<Task<>()>> steps_;
    CaptureRecovery captures_;
    std::shared_ptr<LocalLibrary> library_;
    std::string openFailure_;
    Future<std::shared_ptr<LocalLibrary>> whenOpen_;
    Job<> opening_;
    Worker worker_{"library"};
};

} // namespace orvane
