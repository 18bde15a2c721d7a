#include "support/local/RecorderFixture.h"

#include <csignal>

namespace orvane::test {

CaptureRecorderOptions RecorderFixture::newOptions() {
    tee = std::make_shared<NotingTee>();
    return {tee, CaptureSpace{[this] { return freeBytes.load(); }, 5ms}};
}

void RecorderFixture::dieAndReopen(const std::function<void()>& record) {
    // The dying process is this program started again, with a fixture of its own. It finds our library here.
    constexpr const char* rootVariable = "ORVANE_TEST_CRASH_ROOT";
    const auto recordThere = [&] {
        captures = std::make_shared<CaptureLibrary>(std::make_shared<LocalLibrary>(std::getenv(rootVariable)));
        record();
        // This waits for the cleanup.
        recorder.reset();
        captures.reset();
    };
    recorder.reset();
    setenv(rootVariable, library.root().c_str(), /*overwrite=*/0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(recordThere(), testing::KilledBySignal(SIGKILL), "");
    unsetenv(rootVariable);
    reopen();
}

} // namespace orvane::test
