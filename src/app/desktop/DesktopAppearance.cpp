/*
 * Asks the portal once for the current settings and listens for later changes, with both paths
 * ending in applySetting(). The constructor returns before the answer comes; a call watcher owned
 * by the object delivers it from the event loop. Without a session bus nothing is asked, and the
 * members keep the defaults of their declarations.
 */
#include "app/desktop/DesktopAppearance.h"

#include "app/desktop/Buses.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace orvane {
namespace {

constexpr auto settingsInterface = "org.freedesktop.portal.Settings";
constexpr auto appearanceGroup = "org.freedesktop.appearance";
// Older portals tell of reduced motion only here.
constexpr auto gnomeGroup = "org.gnome.desktop.interface";

constexpr unsigned darkScheme = 1;
constexpr unsigned lightScheme = 2;

} // namespace

DesktopAppearance::DesktopAppearance() {
    auto bus = sessionBus();
    if (!bus.isConnected())
        return;
    qRegisterMetaType<QDBusVariant>(); // Qt looks the slot's parameter types up by name.
    // Subscribed before the settings are read, so that a change made while ReadAll is under way is
    // still told.
    bus.connect(portalService, portalPath, settingsInterface, "SettingChanged", this,
                SLOT(applySetting(QString, QString, QDBusVariant)));

    auto request = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, "ReadAll");
    request << QStringList{appearanceGroup, gnomeGroup};
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(request), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call] {
        call->deleteLater();
        const auto reply = call->reply();
        // The shape is group, then key, then value. An error or any other shape leaves the members
        // as they are.
        if (reply.signature() != "a{sa{sv}}")
            return;
        const auto groups = qdbus_cast<QMap<QString, QVariantMap>>(reply.arguments().constFirst());
        for (const auto& [group, settings] : groups.asKeyValueRange())
            for (const auto& [key, value] : settings.asKeyValueRange())
                applySetting(group, key, QDBusVariant(value));
    });
}

void DesktopAppearance::applySetting(const QString& group, const QString& key, const QDBusVariant& setting) {
    const unsigned value = setting.variant().toUInt();
    if (group == gnomeGroup && key == "enable-animations")
        set(animationsEnabled_, setting.variant().toBool());
    if (group != appearanceGroup)
        return;
    // Scheme 1 gives true and 2 gives false; 0 or any other number clears the preference, so that
    // going back to no preference is followed too.
    if (key == "color-scheme")
        set(prefersDark_,
            value == darkScheme || value == lightScheme ? std::optional(value == darkScheme) : std::nullopt);
    else if (key == "contrast")
        set(increasedContrast_, value == 1);
    else if (key == "reduced-motion")
        set(reducedMotion_, value == 1);
}

} // namespace orvane
