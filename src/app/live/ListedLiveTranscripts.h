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
struct AppContext;
struct LibraryItem;

// Gives each item of the list its live transcripts. The list keeps them outlined, without their sentences; the
// selected recording's are read whole on a worker and take the place of its outline, as the list's own reads then
// keep them. Any other item that has them whole, as the one selected before, gives its sentences back.
class ListedLiveTranscripts : public QObject {
public:
    explicit ListedLiveTranscripts(const AppContext& context);

    // Ends when the read of the selected recording's live transcripts, if one runs, is back and applied.
    Task<> settled() const;

private:
    void follow();
    void giveBack(Uuid id);
    Task<> readWhole(Uuid id);

    LibraryBrowser& browser_;
    LibrarySession& session_;
    const ExecutorPtr executor_;
    const std::shared_ptr<WholeReadWanted> wanted_ = std::make_shared<WholeReadWanted>();
    std::optional<Uuid> reading_;
    Job<> read_;
    // Last, so that a read still running ends before what it reports to.
    Worker worker_{"live-transcript"};
};

} // namespace orvane
