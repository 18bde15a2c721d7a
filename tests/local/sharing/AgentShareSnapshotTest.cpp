#include "local/sharing/AgentShareSnapshot.h"

#include "base/Text.h"
#include "local/sharing/AgentShareLibrary.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

namespace orvane::test {
namespace {

using namespace testing;

// Whether the thread `id` of this process sleeps, as one that waits on a lock or a condition does.
bool sleeping(pid_t id) {
    std::string stat;
    std::getline(std::ifstream(fmt::format("/proc/self/task/{}/stat", id)), stat);
    const auto end = stat.rfind(')');
    return end != std::string::npos && stat.substr(end + 2, 1) == "S";
}

// Holds each read of the library by a thread other than the test's, as `held` says from the thread and the number of
// its read, until `held` says otherwise.
class ReadGate {
public:
    using Rule = std::function<bool(pid_t thread, int read)>;

    explicit ReadGate(DatabaseQueue& database) : database_(database) {
        database_.setBeforeUse([this] { enter(); });
    }
    // Once no thread but the test's reads.
    ~ReadGate() {
        database_.setBeforeUse([] {});
    }

    void open(Rule held) {
        {
            const std::scoped_lock lock(mutex_);
            held_ = std::move(held);
        }
        changed_.notify_all();
    }
    // The threads that it holds, once there are `count` of them.
    std::set<pid_t> holding(std::size_t count) {
        std::unique_lock lock(mutex_);
        const bool reached = changed_.wait_for(lock, std::chrono::minutes(2), [&] { return holding_.size() == count; });
        EXPECT_TRUE(reached) << holding_.size() << " held, not " << count;
        return holding_;
    }
    int reads(pid_t thread) {
        const std::scoped_lock lock(mutex_);
        return reads_[thread];
    }

private:
    void enter() {
        if (std::this_thread::get_id() == test_)
            return;
        const auto thread = gettid();
        std::unique_lock lock(mutex_);
        const int read = ++reads_[thread];
        holding_.insert(thread);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_(thread, read); });
        holding_.erase(thread);
        changed_.notify_all();
    }

    DatabaseQueue& database_;
    const std::thread::id test_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    Rule held_ = [](pid_t, int) { return true; };
    std::map<pid_t, int> reads_;
    std::set<pid_t> holding_;
};

// A publication that gives up its snapshot while the threads that fill in what the store holds already have run ahead
// of those that read the rest: the threads still waiting for a recording that no thread will now read end too.
TEST(AgentShareSnapshot, AFillGivenUpEndsItsThreadsWhereverTheyWait) {
    TestLibrary library;
    const auto threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    for (std::size_t count = 0; count < 4 * threads; ++count)
        library.add(fmt::format("周会 {}", count));
    AgentShareLibrary(*library).updateSettings({.scope = AgentShareScope::all, .enabled = true});
    // The first of them as a store already holds them, and none changed since.
    StoredInputs stored;
    {
        const auto first = AgentShareSnapshotFill::begin(*library);
        stored.libraryChange = first->snapshot().libraryChange;
        for (std::size_t index = 0; index < threads; ++index)
            stored.recordings[first->snapshot().recordings[index].id] = "as stored";
        first->finish();
    }

    const auto gate = std::make_unique<ReadGate>(library->database());
    auto fill = AgentShareSnapshotFill::begin(*library, {}, stored);
    // Those that read the rest have each begun to fill in one, and are held there.
    const auto readers = gate->holding(threads);
    gate->open([&](pid_t thread, int read) { return !readers.contains(thread) || read >= 2; });
    for (const auto reader : readers)
        ASSERT_TRUE(waitUntil([&] { return gate->reads(reader) == 2; }));
    // Those that fill in what is stored each take one of it, and once done run on past the rest to what no thread has
    // read yet.
    fill->fillAll();
    auto others = gate->holding(2 * threads);
    for (const auto reader : readers)
        others.erase(reader);
    gate->open([&](pid_t thread, int) { return readers.contains(thread); });
    for (std::size_t index = 0; index < threads; ++index)
        fill->await(index);
    for (const auto thread : others)
        ASSERT_TRUE(waitUntil([&] { return sleeping(thread); }));

    std::atomic<pid_t> ender = 0;
    std::atomic<bool> ended = false;
    std::jthread giveUp([&] {
        ender = gettid();
        fill.reset();
        ended = true;
    });
    ASSERT_TRUE(waitUntil([&] { return ender != 0 && (ended || sleeping(ender)); }));
    gate->open([](pid_t, int) { return false; });
    EXPECT_TRUE(waitUntil([&] { return ended.load(); })) << "the fill given up did not end";
    if (!ended)
        std::_Exit(EXIT_FAILURE);
}

} // namespace
} // namespace orvane::test
