#include "support/base/RunLimit.h"
#include "support/base/TestEnvironment.h"
#include "support/base/Testing.h"
#include "support/main/LeakCheck.h"

#include <QApplication>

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
    orvane::test::checkLeaksNow();
    return result;
}
