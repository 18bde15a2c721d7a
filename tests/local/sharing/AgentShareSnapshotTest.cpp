#include "local/sharing/AgentShareSnapshot.h"

#include "agent_share/store/AgentShareWriter.h"
#include "base/Text.h"
#include "local/sharing/AgentShareLibrary.h"
#include "support/base/ProcessorWaits.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TranscribedLibrary.h"

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <ranges>
#include <thread>

namespace orvane::test {
namespace {

using namespace testing;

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
    int reads() {
        const std::scoped_lock lock(mutex_);
        int all = 0;
        for (const int count : std::views::values(reads_))
            all += count;
        return all;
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

std::size_t fillThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Whether each of the threads sleeps or has ended.
bool allAsleep(const std::set<pid_t>& threads) {
    return std::ranges::all_of(threads, [](pid_t thread) {
        return sleeping(thread) || !std::filesystem::exists(fmt::format("/proc/self/task/{}", thread));
    });
}

// A publication that gives up its snapshot while some of its threads are inside a read of the library and the others
// wait for the writer to come nearer: each of them ends.
TEST(AgentShareSnapshot, AFillGivenUpEndsItsThreadsWhereverTheyWait) {
    TestLibrary library;
    const auto threads = fillThreads();
    for (std::size_t count = 0; count < AgentShareSnapshotFill::filledAhead + 2 * threads; ++count)
        library.add(fmt::format("周会 {}", count));
    AgentShareLibrary(*library).updateSettings({.scope = AgentShareScope::all, .enabled = true});

    const auto gate = std::make_unique<ReadGate>(library->database());
    auto fill = AgentShareSnapshotFill::begin(*library);
    const auto fillers = gate->holding(threads);
    // They read what every recording is made from and fill in as many as they may ahead of the writer, and then wait
    // for it: asleep, with no read begun while they are looked at one by one (a thread queued for the library sleeps
    // too, and another may wake meanwhile).
    gate->open([](pid_t, int) { return false; });
    for (std::size_t index = 0; index < fill->snapshot().recordings.size(); ++index)
        fill->inputs(index);
    ASSERT_TRUE(waitUntil([&] {
        const int before = gate->reads();
        return allAsleep(fillers) && gate->reads() == before;
    }));
    gate->open([](pid_t, int) { return true; });
    // The writer comes one nearer: one of them goes on to fill in the next, and is held inside its read.
    fill->await(1);
    gate->holding(1);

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

// A publication that writes every recording holds a few transcripts at a time, however many it writes: the threads
// fill in only a few past the one that the writer waits for, and the writer gives back each once it is written. So
// for a store built whole, and for one brought up to date in place that held none of them, as once sharing is turned
// on again. One given back is filled in again where it is awaited again.
TEST(AgentShareSnapshot, APublicationOfEveryRecordingHoldsAFewTranscriptsAtATime) {
    TestLibrary library;
    TemporaryFolder folder;
    const Path sound = folder.path() / "sound.wav";
    writeSound(sound, tone(440, 0.25));
    constexpr std::size_t recordings = 3 * AgentShareSnapshotFill::filledAhead;
    fillTranscribed(*library, sound, int(recordings));

    std::set<pid_t> fillers;
    std::mutex fillersMutex;
    library->database().setBeforeUse([&, test = std::this_thread::get_id()] {
        if (std::this_thread::get_id() == test)
            return;
        const std::scoped_lock lock(fillersMutex);
        fillers.insert(gettid());
    });
    const ScopeExit unhook([&] { library->database().setBeforeUse([] {}); });

    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "built whole");
        TemporaryFolder shared;
        if (inPlace)
            AgentShareWriter::writeDisabled({.directory = shared.path(), .generation = 1});
        {
            const std::scoped_lock lock(fillersMutex);
            fillers.clear();
        }
        const auto fill = AgentShareSnapshotFill::begin(*library);
        const auto& held = fill->snapshot().recordings;
        std::size_t ahead = 0;
        std::vector<std::size_t> notGivenBack;
        const auto awaited = [&](std::size_t index) {
            fill->await(index);
            EXPECT_EQ(held[index].segments.size(), std::size_t(sentencesPerRecording)) << index;
            if (index > 0 && !held[index - 1].segments.empty())
                notGivenBack.push_back(index - 1);
            if (index > 0)
                return;
            // The threads fill in what they may, and then wait for the writer.
            ASSERT_TRUE(waitUntil([&] {
                const std::scoped_lock lock(fillersMutex);
                return fillers.size() == fillThreads() && allAsleep(fillers);
            }));
            ahead = 0;
            for (std::size_t later = 1; later < recordings; ++later)
                ahead += held[later].segments.empty() ? 0 : 1;
        };
        AgentShareWriter::write(fill->snapshot(), {},
                                {.directory = shared.path(),
                                 .generation = 2,
                                 .awaitRecording = awaited,
                                 .inputsOf = [&](std::size_t index) { return fill->inputs(index); },
                                 .awaitingAll = [&] { fill->fillAll(); },
                                 .doneWith = [&](std::size_t index) { fill->giveBack(index); }});
        EXPECT_LE(ahead, AgentShareSnapshotFill::filledAhead) << "filled in ahead of the writer";
        EXPECT_THAT(notGivenBack, IsEmpty());

        SQLiteDatabase store(shared.path() / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        EXPECT_EQ(store.value<std::int64_t>("SELECT count(*) FROM segments"),
                  std::int64_t(recordings) * sentencesPerRecording);
        fill->await(7);
        EXPECT_EQ(held[7], agentShareSnapshot(*library)->recordings[7]);
    }
}

} // namespace
} // namespace orvane::test
