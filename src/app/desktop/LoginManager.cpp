/*
 * Passes logind's notice of coming sleep on as a signal, and holds locks against sleep for its
 * callers. Both use one system bus connection, opened by the constructor under a random name of
 * its own, so that closing it in the destructor ends no other user's connection.
 */
#include "app/desktop/LoginManager.h"

#include "app/desktop/Buses.h"
#include "base/Uuid.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

namespace orvane {
namespace {

constexpr auto service = "org.freedesktop.login1";
constexpr auto path = "/org/freedesktop/login1";
constexpr auto managerInterface = "org.freedesktop.login1.Manager";

} // namespace

LoginManager::LoginManager()
    : bus_(connectToBus(QDBusConnection::SystemBus, QString::fromStdString(Uuid::random().string()))) {
    if (bus_.isConnected())
        bus_.connect(service, path, managerInterface, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

LoginManager::~LoginManager() {
    QDBusConnection::disconnectFromBus(bus_.name());
}

ScopeExit LoginManager::keepAwake(const QString& reason) {
    // The calls are not waited for, so keepAwake() returns before logind has granted the locks.
    const auto inhibit = [&](const char* what, const char* mode) {
        auto request = QDBusMessage::createMethodCall(service, path, managerInterface, "Inhibit");
        return bus_.asyncCall(request << what << "Orvane" << reason << mode);
    };
    // Each answer holds a descriptor, and the lock lasts for as long as that is open.
    return ScopeExit([locks = std::pair(inhibit("idle", "block"), inhibit("sleep", "delay"))] {});
}

void LoginManager::prepareForSleep(bool entering) {
    // logind sends the same signal with false after waking, which is not passed on.
    if (entering)
        Q_EMIT willSleep();
}

} // namespace orvane

#include "moc_LoginManager.cpp"
