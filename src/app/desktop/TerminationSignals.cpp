#include "app/desktop/TerminationSignals.h"

#include "base/Error.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>

#include <csignal>

namespace orvane {
namespace {

int signalled = -1; // Open until the process ends, as the handler may run at any time.

void noteSignal(int) {
    const int interruptedErrno = errno;
    eventfd_write(signalled, 1);
    errno = interruptedErrno;
}

} // namespace

void onTerminationSignal(QObject* receiver, std::function<void()> handler) {
    signalled = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalled < 0)
        throwErrno("eventfd");
    auto* notifier = new QSocketNotifier(signalled, QSocketNotifier::Read, receiver);
    QObject::connect(notifier, &QSocketNotifier::activated, receiver, [handler = std::move(handler)] {
        eventfd_t count = 0;
        if (eventfd_read(signalled, &count) == 0)
            handler();
    });

    struct sigaction action{};
    action.sa_handler = noteSignal;
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
}

} // namespace orvane
