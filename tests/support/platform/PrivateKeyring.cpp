#include "support/platform/PrivateKeyring.h"

#include "base/Text.h"
#include "platform/files/Places.h"
#include "support/base/Testing.h"
#include "support/platform/PrivateSessionBus.h"

#include <cstdlib>

namespace orvane::test {

namespace {

constexpr const char* busVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* markPath = "/orvane/mark";

std::string send(std::string destination, std::string path, std::string method,
                 std::vector<std::string> arguments = {}) {
    std::vector<std::string> command{"dbus-send", "--session", "--print-reply", "--dest=" + destination, path, method};
    std::ranges::move(arguments, std::back_inserter(command));
    return ChildProcess(command, {.pipeOutput = true, .errorFile = "/dev/null"}).readOutput();
}

std::string askService(std::string_view method, std::string argument) {
    return send(serviceName, "/org/freedesktop/secrets", fmt::format("org.freedesktop.Secret.Service.{}", method),
                {std::move(argument)});
}

bool defaultCollectionIsLocked() {
    return send(serviceName, PrivateKeyring::defaultCollection, "org.freedesktop.DBus.Properties.Get",
                {"string:org.freedesktop.Secret.Collection", "string:Locked"})
        .contains("boolean true");
}

} // namespace

PrivateKeyring::PrivateKeyring() : outerBus_(places::environment(busVariable).value_or("")) {
    setenv(busVariable, privateSessionBus().c_str(), 1);
    monitor_.emplace(std::vector<std::string>{"sh", "-c", "exec dbus-monitor --session \"$1\" \"$2\" >\"$3\"", "sh",
                                              fmt::format("type='method_call',interface='{}'", promptInterface),
                                              fmt::format("type='method_call',path_namespace='{}'", markPath),
                                              (home_ / "monitor").string()},
                     ProcessOptions{.errorFile = home_ / "monitor-errors"});
    // The monitor listens once it has seen a call of ours.
    prompts();
    start();
}

PrivateKeyring::~PrivateKeyring() {
    stop();
    setenv(busVariable, outerBus_.c_str(), 1);
}

void PrivateKeyring::lock() {
    // A dbus-send that gives up leaves the collection open, and every test after it would find a keyring that is not
    // locked: it is asked again until the collection says it is locked.
    const bool locked = waitUntil([] {
        askService("Lock", fmt::format("array:objpath:{}", defaultCollection));
        return defaultCollectionIsLocked();
    });
    if (!locked)
        throw std::runtime_error("the keyring does not lock: " + readFile(home_ / "log"));
}

void PrivateKeyring::restart() {
    stop();
    start();
}

std::size_t PrivateKeyring::itemCount() const {
    // On a busy machine dbus-send may give up before the answer comes: that is asked again, not counted as none.
    for (int attempt = 1; attempt <= 10; ++attempt)
        if (const auto reply = askService("SearchItems", "dict:string:string:"); reply.starts_with("method return"))
            return text::split(reply, "object path").size() - 1;
    throw std::runtime_error("the keyring does not answer: " + readFile(home_ / "log"));
}

std::size_t PrivateKeyring::prompts() {
    // The bus hands the monitor every call in the order it got them, so once it has the mark it has all before it.
    const auto mark = fmt::format("path={}/{};", markPath, ++marks_);
    const bool seen = waitUntil([&] {
        send("org.freedesktop.DBus", fmt::format("{}/{}", markPath, marks_), "org.freedesktop.DBus.Peer.Ping");
        return std::filesystem::exists(home_ / "monitor") && readFile(home_ / "monitor").contains(mark);
    });
    if (!seen)
        throw std::runtime_error("the bus monitor sees nothing: " + readFile(home_ / "monitor-errors"));
    return text::split(readFile(home_ / "monitor"), fmt::format("interface={}; member=Prompt\n", promptInterface))
               .size() -
           1;
}

void PrivateKeyring::start() {
    daemon_.emplace(
        std::vector<std::string>{"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
        ProcessOptions{
            .environment = {{"HOME", home_.path()}, {"XDG_RUNTIME_DIR", home_.path()}, {"XDG_DATA_HOME", std::nullopt}},
            .pipeInput = true,
            .pipeOutput = true,
            .errorFile = home_ / "log"});
    daemon_->input().write("test");
    daemon_->input().close();
    if (!waitUntil([] { return askService("ReadAlias", "string:default").contains(defaultCollection); }))
        throw std::runtime_error("the keyring did not start: " + readFile(home_ / "log"));
}

void PrivateKeyring::stop() {
    daemon_.reset();
    EXPECT_TRUE(waitUntil([] {
        return send("org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                    {fmt::format("string:{}", serviceName)})
            .contains("false");
    }));
}

} // namespace orvane::test
