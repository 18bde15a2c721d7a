#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::test {

// The desktop's portal, as far as its file chooser goes, on the tests' private session bus, which the program then
// speaks on. It answers each request at once with `uris`, picked under the filter titled `filter`, or with `response`
// where that is not 0; or it takes requests and holds them unanswered. It keeps what it was last asked.
class ChooserPortal : public QDBusVirtualObject {
public:
    struct Filter {
        QString title;
        QStringList globs;

        bool operator==(const Filter&) const = default;
    };

    // On the bus at `address`; by default the tests' private one, which is then the program's too.
    explicit ChooserPortal(const QString& address = {});
    ~ChooserPortal() override;
    ChooserPortal(const ChooserPortal&) = delete;
    ChooserPortal& operator=(const ChooserPortal&) = delete;

    // Takes the portal's name on the bus, and gives it up, as a portal that ends does.
    void offer();
    void leave();

    // The answer of a chooser in which the user picked `file` under the filter titled `filter`.
    void choose(const std::filesystem::path& file, QString filter);

    // The filters of the last request, and the one that it chose at the start.
    std::vector<Filter> filters() const;
    std::optional<Filter> currentFilter() const;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& bus) override;

    bool answers = true;
    unsigned response = 0;
    QStringList uris;
    QString filter;
    // What it was asked: the method, the title and the options of the last request, the requests so far, and the
    // handle of the last one closed.
    QString method, title, closed;
    QVariantMap options;
    int requests = 0;

private:
    QDBusConnection bus_;
};

} // namespace orvane::test
