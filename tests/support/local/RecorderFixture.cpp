/*
 * Builds recorder options that a test can steer, and runs a recording in a process that is
 * expected to be killed.
 */
#include "support/local/RecorderFixture.h"

namespace orvane::test {

CaptureRecorderOptions RecorderFixture::newOptions() {
    tee = std::make_shared<NotingTee>();
    // freeBytes is read at every query, so a test can change the free space while recording.
    return {tee, CaptureSpace{[this] { return freeBytes.load(); }, 5ms}};
}

void RecorderFixture::dieAndReopen(const std::function<void()>& record) {
    recorder.reset();
    library.expectKilled([&](std::shared_ptr<LocalLibrary> there) {
        captures = std::make_shared<CaptureLibrary>(std::move(there));
        record();
        // This waits for the cleanup.
        recorder.reset();
        captures.reset();
    });
    reopen();
}

} // namespace orvane::test
