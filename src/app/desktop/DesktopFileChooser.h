#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// What the desktop's own file chooser is asked for.
struct DesktopFileRequest {
    enum class Kind { openFile, openFiles, openFolder, save };
    struct Filter {
        std::string title;
        // Glob patterns, as "*.wav".
        std::vector<std::string> patterns;
    };

    Kind kind = Kind::openFiles;
    std::string title;
    std::string accept;
    std::vector<Filter> filters;
    // The name offered to save as.
    std::string suggestedName;
    // The window that the chooser belongs to, as the portal names one ("x11:1a00007"), or none.
    std::string parentWindow;
};

// The file chooser that the desktop offers through its portal, with the desktop's bookmarks, recent places and
// mounted devices. It runs in a process of the desktop's own, so that a folder that never answers holds up none of
// ours. Where the desktop offers none, `unavailable` is called, and the program shows its own.
//
// A desktop chooser may rightly stay open for minutes, so nothing ends the request but its answer, the user, or the
// portal leaving the bus. Each pattern of a filter matches names in either case, and a request to open files also
// offers every file.
class DesktopFileChooser : public QObject {
    Q_OBJECT

public:
    // The paths chosen and the filter chosen; nothing where the user backed out. Every file counts as the first filter.
    using Answered = std::function<void(std::optional<std::vector<std::filesystem::path>>, std::size_t filter)>;
    // Why a request ended with no answer: the portal left the bus, or it said that the request failed.
    enum class Failure { left, failed };

    // Asks in a later turn of the loop; either `answered` or what setUnavailable() gave is then called once.
    DesktopFileChooser(QObject* parent, DesktopFileRequest request, Answered answered);
    void setUnavailable(std::function<void()> unavailable) { unavailable_ = std::move(unavailable); }
    // Called once the desktop has the request, or once it has been a moment without saying so.
    void setAsked(std::function<void()> asked) { asked_ = std::move(asked); }
    // Called where the request ends without an answer; the caller then closes the chooser or uses its own. Without
    // it, the program's own is shown.
    void setFailed(std::function<void(Failure)> failed) { failed_ = std::move(failed); }
    // Closes the desktop's chooser while it is open, and answers as the user backing out would.
    void close();
    // Closes the desktop's chooser while it is open, and calls what setUnavailable() gave in place of an answer.
    void useOwn();

private Q_SLOTS:
    void respond(unsigned response, const QVariantMap& results);

private:
    void ask();
    void tellAsked();
    void portalLeft();
    void fail(Failure failure);
    void settle(std::optional<std::vector<std::filesystem::path>> paths, std::size_t filter);
    void closeRequest();

    enum class State {
        // Not yet sent, or sent and not yet taken.
        asking,
        // The portal holds the request, and has not answered it.
        out,
        // Ended without an answer, until the caller closes the chooser or uses its own.
        failed,
        // `answered` or `unavailable` has been called.
        settled,
    };

    bool isOut() const { return state_ == State::asking || state_ == State::out; }

    const DesktopFileRequest request_;
    Answered answered_;
    std::function<void()> unavailable_;
    std::function<void()> asked_;
    std::function<void(Failure)> failed_;
    QString handle_;
    State state_ = State::asking;
    bool toldAsked_ = false;
};

} // namespace orvane
