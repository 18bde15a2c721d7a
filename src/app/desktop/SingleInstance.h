#pragma once

#include "platform/files/FileDescriptor.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// Makes one process the only one of this user on a library; later launches of the same version hand their link to it
// and end. The claim is a socket without a file, so it ends with the process, however that ends.
class SingleInstance : public QObject {
public:
    struct Claim {
        // Set when this process is now the instance.
        std::unique_ptr<SingleInstance> instance;
        // Else a running instance took the link, unless it is of another version: then this is that version, empty for
        // one too old to say, and the running one was left as it was.
        std::optional<std::string> otherVersion;
        // Else what kept the launch from either: the library's folder, as on a mount whose server is gone, or the
        // running instance, which may yet read the link and show its window.
        enum class Unanswered { none, libraryFolder, runningInstance };
        Unanswered unanswered = Unanswered::none;
    };

    // `link` may be empty; `version` is this program's. Needs no application object.
    // Fails with std::system_error, also when another user holds the socket's name.
    static Claim claimOrHandOver(const Path& libraryFolder, const std::string& link, std::string_view version);

    // Calls `activate` on the main loop for each later launch of this version, also for those that came before this
    // call. Launches of another version are answered with this one's and change nothing.
    void listen(std::function<void(std::string link)> activate);

private:
    SingleInstance(FileDescriptor socket, std::string_view version) : socket_(std::move(socket)), version_(version) {}
    void acceptLaunch();

    FileDescriptor socket_;
    std::string version_;
    std::function<void(std::string)> activate_;
};

// What a launch tells the user when the library's folder or the running instance does not answer.
inline constexpr std::string_view libraryUnansweredTitle = "资料库所在位置没有响应";
std::string libraryUnansweredMessage(const Path& libraryFolder);
inline constexpr std::string_view instanceUnansweredTitle = "Orvane 没有响应";
inline constexpr std::string_view instanceUnansweredMessage =
    "已在运行的 Orvane 没有响应这次打开。它恢复后会显示窗口；若一直没有，请结束它，再重新打开 Orvane。";

// What a launch tells the user when another version of the program runs on its library.
inline constexpr std::string_view otherVersionRunningTitle = "另一版本的 Orvane 正在运行";
std::string otherVersionRunningMessage(std::string_view running, std::string_view ours);

} // namespace orvane
