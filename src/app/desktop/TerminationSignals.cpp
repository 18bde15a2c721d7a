#include "app/desktop/TerminationSignals.h"

#include "base/Error.h"
#include "base/Log.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>

#include <csignal>
#include <cstring>

namespace orvane {
namespace {

int signalled = -1; // Open until the process ends, as the handler may run at any time.
// The latest signal and its sender, for the log: written by the handler before it wakes the loop.
volatile std::sig_atomic_t lastSignal = 0;
volatile std::sig_atomic_t lastSender = 0;

void noteSignal(int number, siginfo_t* info, void*) {
    const int interruptedErrno = errno;
    lastSignal = number;
    lastSender = info ? info->si_pid : 0;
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
        if (eventfd_read(signalled, &count) != 0)
            return;
        logInfo("startup", "SIG{} from process {}: what is under way is saved, and Orvane quits",
                sigabbrev_np(lastSignal), static_cast<int>(lastSender));
        handler();
    });

    struct sigaction action{};
    action.sa_sigaction = noteSignal;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
}

} // namespace orvane
