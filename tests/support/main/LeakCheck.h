#pragma once

namespace orvane::test {

// Looks for leaks now rather than as the process exits. Qt ends its own threads (the bus's, its pools') only in its
// exit-time teardown, and gives their last memory back from those threads after it stops waiting for them, so a check
// at exit now and then finds that memory held by nothing. Call it once the tests are done, while Qt is still whole;
// the check at exit is then skipped. Does nothing without the leak checker.
void checkLeaksNow();

} // namespace orvane::test
