/*
 * Starts a dbus-daemon from a configuration written to a temporary folder, and gives its address
 * once it listens.
 */
#include "support/platform/PrivateSessionBus.h"

#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"

namespace orvane::test {
namespace {

// A bus that starts no service by itself, so neither a second keyring nor a prompt can appear.
class SessionBus {
public:
    SessionBus() {
        replaceFile(folder_ / "bus.conf",
                    fmt::format("<busconfig><type>session</type><listen>{}</listen><policy context='default'>"
                                "<allow send_destination='*'/><allow receive_sender='*'/><allow own='*'/>"
                                "</policy></busconfig>",
                                address()));
        daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address",
                                                 "--config-file=" + (folder_ / "bus.conf").native()},
                        ProcessOptions{.pipeOutput = true, .errorFile = folder_ / "log"});
        char listening[512];
        // The daemon prints its address once it listens, so this read waits for the start; zero
        // bytes mean that it ended first.
        if (daemon_->output().readSome(listening) == 0)
            throw std::runtime_error("the session bus did not start");
    }

    std::string address() const { return "unix:path=" + (folder_ / "bus").native(); }

private:
    // Declared before the daemon so that it outlives it: the socket, configuration and log lie in
    // it.
    TemporaryFolder folder_;
    std::optional<ChildProcess> daemon_;
};

} // namespace

std::string privateSessionBus() {
    // Made once, even when several threads make the first call together.
    static const SessionBus bus;
    return bus.address();
}

} // namespace orvane::test
