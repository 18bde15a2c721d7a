/*
 * Checks that a credential read which outlives its deadline blocks its own key until the read
 * ends, while reads for other keys, or for none, go through. A manual clock passes the deadline
 * and a future holds the read open.
 */
#include "local/live/RealtimeCredentialReads.h"

#include "core/live/RealtimeError.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

using namespace test;

TEST(RealtimeCredentialReadsTest, AKeyThatIsLateIsNotAskedForAgainUntilItsReadEnds) {
    const auto clock = std::make_shared<ManualClock>();
    const auto executor = makeSerialExecutor("test", clock);
    const RealtimeCredentialReads reads;
    const auto id = Uuid::random();
    const auto read = [&](std::optional<Uuid> key, Duration limit = 15s) {
        return await(reads.read(key, clock->now() + limit, [](const auto&) { return "sk-1"; }), executor);
    };
    EXPECT_ERROR(RealtimeError::timedOut, read(id, 0s));

    const Future<std::string> keyring;
    const auto late =
        spawn(executor, reads.read(id, clock->now() + 15s, [keyring](const auto&) { return keyring.get(); }));
    // Time may move only once the read has put its deadline on the clock.
    ASSERT_TRUE(waitUntil([&] { return clock->pendingCalls() == 1; }));
    clock->advance(15s);
    EXPECT_ERROR(RealtimeError::timedOut, await(late));
    EXPECT_THROW(read(id), RealtimeCredentialReadPending);
    EXPECT_EQ(read(Uuid::random()), "sk-1");
    EXPECT_EQ(read(std::nullopt), "sk-1");

    // A read that ends in failure frees the key too, so the next one asks again.
    keyring.reject(std::make_exception_ptr(Cancelled()));
    EXPECT_TRUE(waitUntil([&] { return !reads.isReading(id); }));
    EXPECT_EQ(read(id), "sk-1");
    EXPECT_FALSE(reads.isReading(id));
}

} // namespace
} // namespace orvane
