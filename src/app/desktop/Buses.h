#pragma once

#include <QDBusConnection>

namespace orvane {

// The buses that the desktop features speak on. Use these rather than Qt's own calls.
//
// Qt serves every connection from a thread of its own, which it makes at the first one and ends only as the process
// exits. Its end does not wait for the thread's last memory to be given back, so the leak checker, which runs right
// after, would now and then find that memory held by nothing. What these calls allocate is left out of the check.
QDBusConnection sessionBus();

// A connection of the caller's own, which it closes with QDBusConnection::disconnectFromBus().
QDBusConnection connectToBus(QDBusConnection::BusType bus, const QString& name);
QDBusConnection connectToBus(const QString& address, const QString& name);

// Where the desktop's portal answers on the session bus.
inline constexpr auto portalService = "org.freedesktop.portal.Desktop";
inline constexpr auto portalPath = "/org/freedesktop/portal/desktop";

} // namespace orvane
