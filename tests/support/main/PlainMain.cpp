/*
 * Runs the tests without a Qt application, inside a TestEnvironment made before GoogleTest reads
 * its arguments.
 */
#include "support/base/RunLimit.h"
#include "support/base/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const orvane::test::TestEnvironment environment;
    testing::InitGoogleTest(&argc, argv);
    orvane::test::limitEachTestsRun();
    return RUN_ALL_TESTS();
}
