/*
 * Tests the two helpers that take in memo files: a staging folder that decides which files it
 * accepts, and a collector that waits for an expected number of deliveries or a time limit. The
 * collector runs on a serial executor driven by a manual clock, so 45 seconds pass without waiting
 * and the order of events is fixed.
 */
#include "local/library/MemoPromiseCollector.h"
#include "local/library/MemoStaging.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

using namespace test;

TEST(MemoStaging, AcceptsOnlyAudioFilesDirectlyInADestinationAndGoesWithThem) {
    const TemporaryFolder outside;
    Path directory;
    {
        // The inner scope ends the staging object's life, so that the last check can see its
        // folder gone.
        const MemoStaging staging;
        directory = staging.directory();
        const auto destination = staging.destination();
        // A folder with an audio extension: the name alone must not be enough. It also has to
        // exist before b.m4a is written into it.
        create_directory(destination / "folder.m4a");
        for (const auto& file :
             {destination / "a.M4A", destination / "a.txt", destination / "folder.m4a/b.m4a", outside / "c.m4a"})
            replaceFile(file, "x");
        create_symlink(outside / "c.m4a", destination / "link.m4a");

        EXPECT_TRUE(staging.accepts(destination / "a.M4A", destination));
        for (const auto* name : {"a.txt", "folder.m4a", "folder.m4a/b.m4a", "link.m4a", "missing.m4a"})
            EXPECT_FALSE(staging.accepts(destination / name, destination)) << name;
        // A regular audio file directly in the folder given, yet refused, because that folder is
        // not one the staging handed out.
        EXPECT_FALSE(staging.accepts(outside / "c.m4a", outside.path()));
    }
    EXPECT_FALSE(exists(directory));
}

// What a collector reports when `deliveries` arrive before the time limit and one more after it.
Task<std::string> collect(int expected, std::vector<std::optional<Path>> deliveries, std::shared_ptr<ManualClock> clock,
                          bool cancel) {
    std::string reports;
    MemoPromiseCollector collector((co_await CurrentContext()).executor, expected, 45s, [&](auto files, bool timedOut) {
        reports += fmt::format("{} {};", files.size(), timedOut ? "late" : "done");
    });
    for (const auto& file : deliveries)
        collector.deliver(file);
    co_await yieldTurn();
    clock->advance(45s);
    // The limit has passed, but the executor has had no turn since, so a cancel here still
    // suppresses the report.
    if (cancel)
        collector.cancel();
    for (int turn = 0; turn < 4; ++turn)
        co_await yieldTurn();
    collector.deliver("late.m4a");
    co_return reports;
}

TEST(MemoPromiseCollector, ReportsOnce) {
    const auto clock = std::make_shared<ManualClock>();
    const auto executor = makeSerialExecutor("memo", clock);
    EXPECT_EQ(await(collect(0, {}, clock, false), executor), "0 done;");
    // An empty delivery counts towards the three expected but adds no file, so the third one, b,
    // completes the set with 2 files and c comes too late.
    EXPECT_EQ(await(collect(3, {"a", std::nullopt, "b", "c"}, clock, false), executor), "2 done;");
    EXPECT_EQ(await(collect(2, {"a"}, clock, false), executor), "1 late;");
    EXPECT_EQ(await(collect(2, {"a"}, clock, true), executor), "");
}

} // namespace
} // namespace orvane
