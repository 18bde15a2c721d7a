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
class DesktopFileChooser : public QObject {
    Q_OBJECT

public:
    // The paths chosen and the filter chosen; nothing where the user backed out.
    using Answered = std::function<void(std::optional<std::vector<std::filesystem::path>>, std::size_t filter)>;

    // Asks in a later turn of the loop; either `answered` or what setUnavailable() gave is then called once.
    DesktopFileChooser(QObject* parent, DesktopFileRequest request, Answered answered);
    void setUnavailable(std::function<void()> unavailable) { unavailable_ = std::move(unavailable); }
    // Closes the desktop's chooser while it is open, and answers as the user backing out would.
    void close();

private Q_SLOTS:
    void respond(unsigned response, const QVariantMap& results);

private:
    void ask();

    const DesktopFileRequest request_;
    Answered answered_;
    std::function<void()> unavailable_;
    QString handle_;
    bool ended_ = false;
};

} // namespace orvane
