#include "support/base/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const orvane::test::TestEnvironment environment;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
