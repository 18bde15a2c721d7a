/*
 * Serves portal calls as one virtual object at portalPath and all paths below it, so that
 * handleMessage sees the chooser calls and also the Close calls on request handles. A chooser call
 * overwrites method, title and options, and is answered from answers, response, uris and filter as
 * they stand at that moment, so a test sets those before the program asks. The filters stay
 * undecoded in options until filters or currentFilter reads them. The object is registered on
 * construction, but the service name is held only from offer to leave.
 */
#include "support/app/ChooserPortal.h"

#include "app/desktop/Buses.h"
#include "support/platform/PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QUrl>

namespace orvane::test {
namespace {

constexpr auto requestInterface = "org.freedesktop.portal.Request";
constexpr auto connectionName = "chooser portal";

using Pattern = std::pair<unsigned, QString>;

// Reads a title and then an array of (number, pattern) pairs. The begin and end calls must mirror
// that nesting exactly, or the reads that follow start at the wrong place. The numbers are dropped
// and the patterns are kept in order.
ChooserPortal::Filter readFilter(const QDBusArgument& argument) {
    ChooserPortal::Filter filter;
    argument.beginStructure();
    argument >> filter.title;
    argument.beginArray();
    while (!argument.atEnd()) {
        Pattern pattern;
        argument.beginStructure();
        argument >> pattern.first >> pattern.second;
        argument.endStructure();
        filter.globs << pattern.second;
    }
    argument.endArray();
    argument.endStructure();
    return filter;
}

QDBusConnection portalBus(const QString& address) {
    if (!address.isEmpty())
        return connectToBus(address, connectionName);
    // Set before anything in the program asks Qt for the session bus, as Qt opens that connection
    // once and then keeps it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", privateSessionBus().c_str());
    return connectToBus(QString::fromStdString(privateSessionBus()), connectionName);
}

} // namespace

ChooserPortal::ChooserPortal(const QString& address) : bus_(portalBus(address)) {
    // Without these registrations QtDBus cannot write the pair, or a list of pairs, into the
    // answer that handleMessage builds.
    qDBusRegisterMetaType<Pattern>();
    qDBusRegisterMetaType<QList<Pattern>>();
    bus_.registerVirtualObject(portalPath, this, QDBusConnection::SubPath);
}

ChooserPortal::~ChooserPortal() {
    // The object and the name go while the connection still stands; dropping the connection comes
    // last.
    bus_.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
    leave();
    QDBusConnection::disconnectFromBus(connectionName);
}

void ChooserPortal::offer() {
    bus_.registerService(portalService);
}

void ChooserPortal::leave() {
    bus_.unregisterService(portalService);
}

void ChooserPortal::choose(const std::filesystem::path& file, QString picked) {
    uris = {QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)};
    filter = std::move(picked);
}

std::vector<ChooserPortal::Filter> ChooserPortal::filters() const {
    std::vector<Filter> read;
    if (!options.contains("filters"))
        return read;
    const auto argument = options.value("filters").value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd())
        read.push_back(readFilter(argument));
    argument.endArray();
    return read;
}

std::optional<ChooserPortal::Filter> ChooserPortal::currentFilter() const {
    if (!options.contains("current_filter"))
        return std::nullopt;
    return readFilter(options.value("current_filter").value<QDBusArgument>());
}

bool ChooserPortal::handleMessage(const QDBusMessage& call, const QDBusConnection& bus) {
    // A Close call arrives on the handle's own path, so the path tells which request was closed.
    // It gets an empty reply and no Response signal.
    if (call.interface() == requestInterface && call.member() == "Close") {
        closed = call.path();
        return bus.send(call.createReply());
    }
    // False leaves the call to QtDBus, which answers it with an error.
    if (call.interface() != "org.freedesktop.portal.FileChooser")
        return false;
    ++requests;
    method = call.member();
    title = call.arguments().at(1).toString();
    options = qdbus_cast<QVariantMap>(call.arguments().at(2));
    // The handle is built by the portal's rule, from the caller's unique name without its colon
    // and with dots as underscores: a caller ":1.42" with the token "t1" gets a handle that ends
    // in "/request/1_42/t1". The caller can thus listen for the Response before it makes the call.
    QString sender = call.service().mid(1);
    sender.replace('.', '_');
    const QString handle =
        QString("%1/request/%2/%3").arg(portalPath, sender, options.value("handle_token").toString());
    // The reply with the handle goes out even when the request is then held unanswered, and it
    // goes before the Response signal.
    bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    if (!answers)
        return true;
    // The filter picked, as the portal gives it back: its title and its patterns.
    QDBusArgument picked;
    picked.beginStructure();
    picked << filter;
    // Whatever patterns the request offered, the answer carries the single pattern "*"; just the
    // title follows the test's choice.
    picked << QList<Pattern>{{0, "*"}};
    picked.endStructure();
    auto answer = QDBusMessage::createSignal(handle, requestInterface, "Response");
    answer << response << QVariantMap{{"uris", uris}, {"current_filter", QVariant::fromValue(picked)}};
    return bus.send(answer);
}

} // namespace orvane::test
