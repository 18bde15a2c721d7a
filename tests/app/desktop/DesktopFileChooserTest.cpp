#include "app/desktop/DesktopFileChooser.h"

#include "app/desktop/Buses.h"
#include "support/base/Testing.h"
#include "support/platform/PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

namespace orvane::test {
namespace {

// A pattern of a filter, as the portal writes one.
struct Pattern {
    unsigned kind = 0;
    QString glob;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Pattern& pattern) {
    argument.beginStructure();
    argument << pattern.kind << pattern.glob;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Pattern& pattern) {
    argument.beginStructure();
    argument >> pattern.kind >> pattern.glob;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace orvane::test

Q_DECLARE_METATYPE(orvane::test::Pattern)

namespace orvane::test {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Answer = std::optional<std::pair<std::optional<Paths>, std::size_t>>;
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto requestInterface = "org.freedesktop.portal.Request";

// The desktop's portal, as far as its file chooser goes: it answers each request at once, with `uris` picked under
// the filter named `filter`, or as backed out of when `response` says so, and keeps what it was asked.
struct ChooserPortal : QDBusVirtualObject {
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& bus) override {
        if (call.interface() == requestInterface && call.member() == "Close") {
            closed = call.path();
            return bus.send(call.createReply());
        }
        if (call.interface() != "org.freedesktop.portal.FileChooser")
            return false;
        method = call.member();
        title = call.arguments().at(1).toString();
        options = qdbus_cast<QVariantMap>(call.arguments().at(2));
        QString sender = call.service().mid(1);
        sender.replace('.', '_');
        const QString handle =
            QString("%1/request/%2/%3").arg(portalPath, sender, options.value("handle_token").toString());
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (!answers)
            return true;
        QDBusArgument picked;
        picked.beginStructure();
        picked << filter;
        picked << QList<Pattern>{{.kind = 0, .glob = "*.wav"}};
        picked.endStructure();
        auto response = QDBusMessage::createSignal(handle, requestInterface, "Response");
        response << response_ << QVariantMap{{"uris", uris}, {"current_filter", QVariant::fromValue(picked)}};
        return bus.send(response);
    }

    bool answers = true;
    unsigned response_ = 0;
    QStringList uris;
    QString filter;
    QString method, title, closed;
    QVariantMap options;
};

class DesktopFileChooserTest : public testing::Test {
protected:
    DesktopFileChooserTest() {
        qputenv("DBUS_SESSION_BUS_ADDRESS", privateSessionBus().c_str());
        qDBusRegisterMetaType<Pattern>();
        qDBusRegisterMetaType<QList<Pattern>>();
        bus_.registerVirtualObject(portalPath, &portal, QDBusConnection::SubPath);
    }
    ~DesktopFileChooserTest() override { QDBusConnection::disconnectFromBus("chooser portal"); }

    void offer() { ASSERT_TRUE(bus_.registerService("org.freedesktop.portal.Desktop")); }

    // Asks the desktop, and waits for its answer or for word that it offers no chooser.
    DesktopFileChooser* ask(DesktopFileRequest request) {
        auto* chooser =
            new DesktopFileChooser(&owner, std::move(request), [this](std::optional<Paths> paths, std::size_t filter) {
                answer = {std::move(paths), filter};
            });
        chooser->setUnavailable([this] { unavailable = true; });
        return chooser;
    }

    QObject owner;
    ChooserPortal portal;
    Answer answer;
    bool unavailable = false;

private:
    QDBusConnection bus_ = connectToBus(QString::fromStdString(privateSessionBus()), "chooser portal");
};

const DesktopFileRequest audio{
    .kind = DesktopFileRequest::Kind::openFiles,
    .title = "选择音频文件",
    .accept = "导入",
    .filters = {{.title = "全部", .patterns = {"*"}}, {.title = "音频文件", .patterns = {"*.wav"}}},
    .suggestedName = {},
    .parentWindow = {}};

// The desktop is asked with the program's words and filters, and the files chosen come back by the bytes of their
// names, with the filter chosen.
TEST_F(DesktopFileChooserTest, GivesTheFilesChosenInTheDesktopsChooser) {
    offer();
    portal.uris = {"file:///srv/caf%E9.wav", "file:///srv/%E5%91%A8%E4%BC%9A.m4a"};
    portal.filter = "音频文件";
    ask(audio);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->first, (Paths{"/srv/caf\xE9.wav", "/srv/周会.m4a"}));
    EXPECT_EQ(answer->second, 1);
    EXPECT_EQ(portal.method, "OpenFile");
    EXPECT_EQ(portal.title, "选择音频文件");
    EXPECT_EQ(portal.options.value("accept_label").toString(), "导入");
    EXPECT_TRUE(portal.options.value("multiple").toBool());
    EXPECT_EQ(portal.options.value("filters").value<QDBusArgument>().currentSignature(), "a(sa(us))");

    answer.reset();
    auto save = audio;
    save.kind = DesktopFileRequest::Kind::save;
    save.suggestedName = "会议.wav";
    ask(save);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(portal.method, "SaveFile");
    EXPECT_EQ(portal.options.value("current_name").toString(), "会议.wav");
}

// Backed out of, closed by the program, or not offered at all, where the program then shows its own.
TEST_F(DesktopFileChooserTest, SaysWhenTheUserBacksOutOrTheDesktopOffersNone) {
    ask(audio);
    EXPECT_TRUE(waitUntil([&] { return unavailable; }));
    EXPECT_FALSE(answer);

    offer();
    portal.response_ = 1;
    ask(audio);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->first, std::nullopt);

    answer.reset();
    portal.answers = false;
    portal.options.clear();
    auto* chooser = ask(audio);
    ASSERT_TRUE(waitUntil([&] { return !portal.options.isEmpty(); }));
    chooser->close();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return portal.closed.contains("/request/"); }));
}

} // namespace
} // namespace orvane::test
