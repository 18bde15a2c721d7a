// chooser-portal answer FILE FILTER | hold | fail
//
// The desktop's file chooser portal on the session bus of the environment, as a stand-in for trying the program by
// hand: it answers each request with FILE picked under the filter titled FILTER, takes each and never answers, or says
// that each failed. It prints each request with its filters, and leaves the bus on SIGUSR1, as a portal that ends does.

#include "support/app/ChooserPortal.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> leaving = false;

void printRequest(const orvane::test::ChooserPortal& portal) {
    std::printf("%s \"%s\" name=\"%s\"\n", qPrintable(portal.method), qPrintable(portal.title),
                qPrintable(portal.options.value("current_name").toString()));
    for (const auto& filter : portal.filters())
        std::printf("  filter \"%s\" %s\n", qPrintable(filter.title), qPrintable(filter.globs.join(' ')));
    std::fflush(stdout);
}

} // namespace

int main(int count, char** arguments) {
    const QString mode = count > 1 ? arguments[1] : QString();
    if ((mode != "answer" || count != 4) && ((mode != "hold" && mode != "fail") || count != 2)) {
        std::fprintf(stderr, "usage: chooser-portal answer FILE FILTER | hold | fail\n");
        return 2;
    }
    QCoreApplication application(count, arguments);
    orvane::test::ChooserPortal portal(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    portal.answers = mode != "hold";
    portal.response = mode == "fail" ? 2 : 0;
    if (mode == "answer")
        portal.choose(arguments[2], arguments[3]);
    portal.offer();
    std::signal(SIGUSR1, [](int) { leaving = true; });
    int printed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (leaving.exchange(false)) {
            portal.leave();
            std::printf("left the bus\n");
            std::fflush(stdout);
        }
        for (; printed < portal.requests; ++printed)
            printRequest(portal);
    });
    poll.start(50);
    return application.exec();
}
