#pragma once

#include "app/library/WholeReadWanted.h"
#include "base/Job.h"
#include "base/Uuid.h"
#include "base/Worker.h"

#include <QObject>

#include <memory>

namespace orvane {

class LibraryBrowser;
class LibrarySession;
class Notice;
struct AppContext;

// Gives each item of the list its published transcript and the names of its speakers. The list keeps the
// transcripts outlined; the selected recording's is read whole on a worker, and takes the place of its outline,
// as the list's own reads then keep it. The one selected before gives its text back.
class ListedPostTranscripts : public QObject {
public:
    explicit ListedPostTranscripts(const AppContext& context);

    // Ends when the read of the selected recording's transcript, if one runs, is back and applied.
    Task<> settled() const;

private:
    void follow();
    Task<> readWhole(Uuid id);

    LibraryBrowser& browser_;
    LibrarySession& session_;
    Notice& notice_;
    const ExecutorPtr executor_;
    const std::shared_ptr<WholeReadWanted> wanted_ = std::make_shared<WholeReadWanted>();
    std::optional<Uuid> reading_;
    Job<> read_;
    // Last, so that a read still running ends before what it reports to.
    Worker worker_{"transcript"};
};

} // namespace orvane
