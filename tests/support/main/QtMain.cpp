#include "support/base/RunLimit.h"
#include "support/base/TestEnvironment.h"
#include "support/base/Testing.h"
#include "support/main/LeakCheck.h"

#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

bool anyThreadNamed(const std::string& name) {
    std::error_code ignored;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::string comm;
        std::getline(std::ifstream(thread.path() / "comm"), comm);
        if (comm == name)
            return true;
    }
    return false;
}

// The leak checker knows a thread by the number that the system gave it, and keeps the numbers of the threads that
// have ended. Once the system's numbers come round again, a thread given the number of one that ended is taken for
// that one and not looked at, so what only it holds (GLib's cache of each thread) reads as leaked. Qt's pool starts
// threads at any time of a run, for the painting too, so they end before the check; the threads left are each made
// once, early in a run.
void endPooledThreads() {
    QThreadPool::globalInstance()->waitForDone();
    // The pool lets its threads go, which Qt names so; they leave the process a moment later.
    if (!orvane::test::waitUntil([] { return !anyThreadNamed("Thread (pooled)"); }))
        std::fprintf(stderr, "Qt's pooled threads did not end\n");
}

} // namespace

int main(int argc, char** argv) {
    const orvane::test::TestEnvironment environment;
    testing::InitGoogleTest(&argc, argv);
    orvane::test::limitEachTestsRun();
    const QApplication application(argc, argv);
    orvane::test::setIdleStep([mainThread = std::this_thread::get_id()] {
        if (std::this_thread::get_id() != mainThread)
            return;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    const int result = RUN_ALL_TESTS();
    endPooledThreads();
    orvane::test::checkLeaksNow();
    return result;
}
