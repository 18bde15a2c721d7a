/*
 * Carries one file request to the desktop portal and brings its answer back, with `state_`
 * deciding which events still count. The constructor queues ask(), which subscribes to the
 * Response signal and then sends the call; respond() turns the signal into paths and a filter
 * index and ends in settle(). A bus or call that fails leads to `unavailable_`, while a portal
 * that leaves or reports failure goes through fail(). Replies, signals and the timer can come in
 * varying order, so the handlers check the state before they act.
 */
#include "app/desktop/DesktopFileChooser.h"

#include "app/desktop/Buses.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace orvane {
namespace {

constexpr auto chooserInterface = "org.freedesktop.portal.FileChooser";
constexpr auto requestInterface = "org.freedesktop.portal.Request";

constexpr unsigned globPattern = 0;

// How long the program waits for the portal to take a request before it says that the desktop's chooser is coming.
constexpr auto askedWithoutWord = std::chrono::seconds(1);

// A filter as the portal writes it: a title, and patterns each with its kind.
struct PortalFilter {
    QString title;
    QList<std::pair<unsigned, QString>> patterns;
};
using PortalFilters = QList<PortalFilter>;

} // namespace
} // namespace orvane

Q_DECLARE_METATYPE(orvane::PortalFilter)
Q_DECLARE_METATYPE(orvane::PortalFilters)

namespace orvane {
namespace {

// Writes the title and then an array of (kind, pattern) structures: a filter "WAV" for "*.wav"
// goes out as ("WAV", [(0, "*.[wW][aA][vV]")]). The array is opened with its element type, so that
// its signature is known even with no patterns.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.title;
    argument.beginArray(qMetaTypeId<std::pair<unsigned, QString>>());
    for (const auto& [kind, pattern] : filter.patterns) {
        argument.beginStructure();
        argument << kind << pattern;
        argument.endStructure();
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// Must read the fields in the order in which operator<< writes them.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.title;
    argument.beginArray();
    filter.patterns.clear();
    while (!argument.atEnd()) {
        std::pair<unsigned, QString> pattern;
        argument.beginStructure();
        argument >> pattern.first >> pattern.second;
        argument.endStructure();
        filter.patterns << pattern;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// A glob that matches the names that `pattern` matches in any case: a recorder writes ZOOM0001.WAV, and the desktop's
// chooser matches by case.
QString eitherCase(const std::string& pattern) {
    QString glob;
    bool inSet = false;
    for (const char c : pattern) {
        const QChar character = QChar::fromLatin1(c);
        // Letters inside a set are copied as they stand, since a set within a set would change the
        // pattern. Outside one, "*.wav" becomes "*.[wW][aA][vV]".
        if (c == '[' || c == ']')
            inSet = c == '[';
        if (!inSet && character.isLetter() && character.toLower() != character.toUpper())
            glob += QString("[%1%2]").arg(character.toLower(), character.toUpper());
        else
            glob += character;
    }
    return glob;
}

PortalFilter portalFilter(const DesktopFileRequest::Filter& filter) {
    PortalFilter written{.title = QString::fromStdString(filter.title), .patterns = {}};
    for (const auto& pattern : filter.patterns)
        written.patterns << std::pair(globPattern, eitherCase(pattern));
    return written;
}

// A file URI as the path of its bytes, which need not be UTF-8.
std::optional<std::filesystem::path> localPath(const QString& uri) {
    const QUrl url(uri);
    if (!url.isLocalFile())
        return std::nullopt;
    // The path is taken still encoded and decoded to raw bytes, so "%FF" becomes the single byte
    // 0xFF, where decoding to a QString would lose it.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// The portal answers on an object named after our connection and a token of ours.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    // A connection named ":1.42" gives the sender "1_42", and so a path that ends in
    // "/request/1_42/" and the token.
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    return QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace

DesktopFileChooser::DesktopFileChooser(QObject* parent, DesktopFileRequest request, Answered answered)
    : QObject(parent), request_(std::move(request)), answered_(std::move(answered)) {
    qRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<std::pair<unsigned, QString>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<PortalFilters>();
    // Queued, so that the caller can set its callbacks on the new object before one of them is
    // needed.
    QMetaObject::invokeMethod(this, &DesktopFileChooser::ask, Qt::QueuedConnection);
}

void DesktopFileChooser::ask() {
    // close() or useOwn() may have settled the request before this queued call ran; then nothing
    // is sent.
    if (state_ != State::asking)
        return;
    auto bus = sessionBus();
    if (!bus.isConnected()) {
        state_ = State::settled;
        return unavailable_();
    }
    using Kind = DesktopFileRequest::Kind;
    // Id128 writes 32 hex digits without braces or hyphens, which an object path would not allow.
    const QString token = "orvane" + QUuid::createUuid().toString(QUuid::Id128);
    handle_ = requestPath(bus, token);
    // Before the call, so that no answer comes before we listen.
    bus.connect(portalService, handle_, requestInterface, "Response", this, SLOT(respond(uint, QVariantMap)));
    // A portal that the call starts is no change of owner; one that goes while it holds the request never answers.
    auto* owner = new QDBusServiceWatcher(portalService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString&, const QString& before) {
        if (!before.isEmpty())
            portalLeft();
    });

    QVariantMap options{{"handle_token", token}, {"modal", true}};
    if (!request_.accept.empty())
        options["accept_label"] = QString::fromStdString(request_.accept);
    PortalFilters filters;
    for (const auto& filter : request_.filters)
        filters << portalFilter(filter);
    if (!filters.isEmpty()) {
        // Added last, so the request's own first filter stays the current one. It is not in
        // `request_.filters`, so respond() finds no index for its title and reports 0.
        if (request_.kind == Kind::openFile || request_.kind == Kind::openFiles)
            filters << PortalFilter{.title = "所有文件", .patterns = {std::pair(globPattern, QString("*"))}};
        options["filters"] = QVariant::fromValue(filters);
        options["current_filter"] = QVariant::fromValue(filters.front());
    }
    options["multiple"] = request_.kind == Kind::openFiles;
    if (request_.kind == Kind::openFolder)
        options["directory"] = true;
    if (request_.kind == Kind::save)
        options["current_name"] = QString::fromStdString(request_.suggestedName);

    auto call = QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface,
                                               request_.kind == Kind::save ? "SaveFile" : "OpenFile");
    call << QString::fromStdString(request_.parentWindow) << QString::fromStdString(request_.title) << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // The answer, a close() or a failure may have come before this reply, which then must not
        // reopen the request.
        if (state_ != State::asking)
            return;
        if (reply.isError()) {
            state_ = State::settled;
            return unavailable_();
        }
        state_ = State::out;
        // An older portal names a handle of its own.
        if (const QString handle = reply.value().path(); handle != handle_) {
            auto bus = sessionBus();
            bus.disconnect(portalService, handle_, requestInterface, "Response", this,
                           SLOT(respond(uint, QVariantMap)));
            handle_ = handle;
            bus.connect(portalService, handle_, requestInterface, "Response", this, SLOT(respond(uint, QVariantMap)));
        }
        tellAsked();
    });
    QTimer::singleShot(askedWithoutWord, this, [this] {
        if (state_ == State::asking)
            tellAsked();
    });
}

void DesktopFileChooser::tellAsked() {
    // Both the call's reply and the one-second timer lead here; the flag lets only the first
    // through.
    if (std::exchange(toldAsked_, true) || !asked_)
        return;
    asked_();
}

void DesktopFileChooser::portalLeft() {
    if (isOut())
        fail(Failure::left);
}

// The state is set first, so a late Response is ignored and closeRequest() sends nothing. With a
// callback, the request stays in `failed` until close() or useOwn() settles it; without one,
// useOwn() does so at once.
void DesktopFileChooser::fail(Failure failure) {
    state_ = State::failed;
    if (failed_)
        return failed_(failure);
    useOwn();
}

void DesktopFileChooser::respond(unsigned response, const QVariantMap& results) {
    // `asking` is accepted as well as `out`, since the signal can arrive before the call's reply
    // has been handled.
    if (!isOut())
        return;
    constexpr unsigned chosen = 0, backedOut = 1;
    if (response == backedOut)
        return settle(std::nullopt, 0);
    if (response != chosen)
        return fail(Failure::failed);
    std::vector<std::filesystem::path> paths;
    for (const QString& uri : results.value("uris").toStringList())
        if (auto path = localPath(uri))
            paths.push_back(std::move(*path));
    // Found by title: with filters "Audio" and "Video", a picked "Video" gives 1. No current
    // filter, or a title that is not in the request, leaves 0.
    std::size_t filter = 0;
    if (const auto current = results.value("current_filter"); current.canConvert<QDBusArgument>()) {
        PortalFilter picked;
        current.value<QDBusArgument>() >> picked;
        for (std::size_t index = 0; index < request_.filters.size(); ++index)
            if (QString::fromStdString(request_.filters[index].title) == picked.title)
                filter = index;
    }
    // URIs that are not local files were skipped above; if none is left, the caller is answered as
    // if the user had backed out.
    if (paths.empty())
        return settle(std::nullopt, 0);
    settle(std::move(paths), filter);
}

void DesktopFileChooser::settle(std::optional<std::vector<std::filesystem::path>> paths, std::size_t filter) {
    // Settled before the callback, so that a close() or useOwn() made from within it does nothing.
    // deleteLater() leaves the object alive until control is back in the event loop.
    state_ = State::settled;
    deleteLater();
    answered_(std::move(paths), filter);
}

void DesktopFileChooser::closeRequest() {
    if (isOut() && !handle_.isEmpty())
        sessionBus().asyncCall(QDBusMessage::createMethodCall(portalService, handle_, requestInterface, "Close"));
}

void DesktopFileChooser::close() {
    if (state_ == State::settled)
        return;
    // Must come before the state changes: closeRequest() acts only while isOut(), and the
    // desktop's dialog would otherwise stay open. After a failure it sends nothing.
    closeRequest();
    settle(std::nullopt, 0);
}

void DesktopFileChooser::useOwn() {
    if (state_ == State::settled)
        return;
    // As in close(), sent while the state still says that the request is out. Unlike settle(),
    // this path does not delete the object, which stays until its owner does.
    closeRequest();
    state_ = State::settled;
    unavailable_();
}

} // namespace orvane
