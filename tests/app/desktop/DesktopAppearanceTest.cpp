/*
 * Plays the desktop's settings portal on a private session bus, and checks that DesktopAppearance
 * takes its first values from the portal's bulk reply and then follows a change signal sent over
 * the same connection.
 */
#include "app/desktop/DesktopAppearance.h"

#include "app/desktop/Buses.h"
#include "support/base/Testing.h"
#include "support/platform/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>

namespace orvane::test {
namespace {

using Settings = QMap<QString, QVariantMap>;
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto appearanceGroup = "org.freedesktop.appearance";

struct DarkPortal : QDBusVirtualObject {
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& bus) override {
        const Settings settings{{appearanceGroup, {{"color-scheme", 1u}, {"contrast", 1u}}},
                                {"org.gnome.desktop.interface", {{"enable-animations", false}}}};
        // Any other call returns false, which has Qt answer the caller with an error.
        return call.member() == "ReadAll" && bus.send(call.createReply(QVariant::fromValue(settings)));
    }
};

TEST(DesktopAppearance, ReadsThePortalAndFollowsItsChanges) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", privateSessionBus().c_str());
    // QtDBus cannot marshal the nested map in the reply until its type is registered.
    qDBusRegisterMetaType<Settings>();
    DarkPortal portal;
    auto bus = connectToBus(QDBusConnection::SessionBus, "portal");
    // The object goes up before the name, so whoever finds the service finds it answering.
    ASSERT_TRUE(bus.registerVirtualObject(portalPath, &portal) &&
                bus.registerService("org.freedesktop.portal.Desktop"));

    const DesktopAppearance desktop;
    ASSERT_TRUE(waitUntil([&] { return desktop.prefersDark() == true; }));
    EXPECT_TRUE(desktop.increasedContrast());
    EXPECT_TRUE(desktop.reducedMotion());

    auto change = QDBusMessage::createSignal(portalPath, "org.freedesktop.portal.Settings", "SettingChanged");
    // QDBusVariant sends the value as a D-Bus variant, not a bare integer; 0 takes prefersDark()
    // from true to empty, not to false.
    bus.send(change << appearanceGroup << "color-scheme" << QVariant::fromValue(QDBusVariant(0u)));
    EXPECT_TRUE(waitUntil([&] { return !desktop.prefersDark().has_value(); }));
    QDBusConnection::disconnectFromBus("portal");
}

} // namespace
} // namespace orvane::test
