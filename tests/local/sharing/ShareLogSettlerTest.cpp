#include "local/sharing/ShareLogSettler.h"

#include "support/base/ProcessorWaits.h"
#include "support/base/Testing.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// The emptyings that a settler makes, each with the thread that made it and whether readers let the whole log go.
class Emptyings {
public:
    // What the next emptyings say, until told otherwise: whether readers keep part of the log.
    void holdPart(bool held) { held_ = held; }
    ShareLogSettler::Emptying emptying(std::function<void()> before = {}) {
        return [this, before = std::move(before)]() -> std::optional<std::int64_t> {
            if (before)
                before();
            const std::scoped_lock lock(mutex_);
            threads_.push_back(gettid());
            return held_ ? std::nullopt : std::optional<std::int64_t>(1);
        };
    }
    std::vector<pid_t> threads() const {
        const std::scoped_lock lock(mutex_);
        return threads_;
    }
    std::size_t count() const { return threads().size(); }

private:
    std::atomic<bool> held_ = false;
    mutable std::mutex mutex_;
    std::vector<pid_t> threads_;
};

bool settle(const ShareLogSettler::Emptying& emptying) {
    return emptying().has_value();
}

// A publication empties on its own thread the log that a reader keeps, for long enough that the settler's own retry
// comes and finds that emptying under way, and it sets the next retry: the settler takes that one up, so that once the
// reader has gone the log is emptied with no further publication.
TEST(ShareLogSettler, TakesUpARetryThatAnEmptyingOnThePublicationsThreadSets) {
    constexpr auto pause = 20ms;
    Emptyings emptyings;
    emptyings.holdPart(true);
    const auto publication = gettid();
    ShareLogSettler settler(settle, pause);
    settler.owe(emptyings.emptying([&] {
        if (gettid() == publication)
            std::this_thread::sleep_for(10 * pause);
    }));
    ASSERT_TRUE(waitUntil([&] { return emptyings.count() > 0; }));

    settler.settleOwed();
    const auto made = emptyings.count();
    EXPECT_EQ(emptyings.threads().back(), publication);
    emptyings.holdPart(false);
    EXPECT_TRUE(waitUntil([&] { return emptyings.count() > made; }));
}

// An emptying owed while the settler is busy with an earlier one, and the settler ended before it comes back for it:
// it is made before the settler goes, since nothing else would empty the log until the next publication.
TEST(ShareLogSettler, MakesWhatIsOwedBeforeItIsEnded) {
    Emptyings emptyings;
    std::binary_semaphore earlierBegun(0);
    std::atomic<pid_t> ender = 0;
    auto settler = std::make_unique<ShareLogSettler>(settle);
    settler->owe(emptyings.emptying([&] {
        earlierBegun.release();
        // Until the settler has been asked to end, and waits for this.
        while (ender == 0 || !sleeping(ender))
            std::this_thread::yield();
    }));
    earlierBegun.acquire();
    settler->owe(emptyings.emptying());
    std::jthread ending([&] {
        ender = gettid();
        settler.reset();
    });
    ending.join();
    EXPECT_EQ(emptyings.count(), 2u);
}

} // namespace
} // namespace orvane::test
