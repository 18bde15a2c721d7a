// What a take-back costs the library: how long a 不共享 holds the library's write, in which every other read and write
// of the library waits, beside a share store of some hundreds of transcribed hours, against the same 不共享 beside a
// store of one recording. Run it beside a busy machine too (`busy 3 scripts/bench sharetakeback`).

#include "agent_share/store/AgentShareReader.h"
#include "local/library/LocalLibrary.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "support/local/TestTranscripts.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace orvane;

namespace {

// Half an hour each, at twelve sentences a minute: 600 of them are 300 hours.
constexpr int largeLibrary = 600;
constexpr int sentencesEach = 360;
constexpr int takeBacks = 9;
constexpr double waitLimitMilliseconds = 250;

Uuid addTranscribed(LocalLibrary& library, const Path& sound, int number) {
    constexpr int chunkSentences = 120;
    const Uuid id = library.importAudio(sound, fmt::format("周会 {}", number)).id;
    std::vector<std::vector<test::TranscriptLine>> chunks(sentencesEach / chunkSentences);
    for (int n = 0; n < sentencesEach; ++n)
        chunks[std::size_t(n / chunkSentences)].push_back(
            {fmt::format("第{}项，我们下周讨论产品发布的安排、负责人和预算评审的时间。", number * sentencesEach + n),
             n * 5.0, n * 5.0 + 4, fmt::format("speaker_{}", n % 3 + 1)});
    test::publishChunks(library, id, chunks);
    return id;
}

struct Shared {
    std::shared_ptr<LocalLibrary> library;
    std::vector<Uuid> recordings;
    Path directory;
};

Shared sharedLibrary(const Path& folder, const Path& sound, int recordings) {
    Shared shared{std::make_shared<LocalLibrary>(folder / "library"), {}, folder / "share"};
    for (int number = 0; number < recordings; ++number)
        shared.recordings.push_back(addTranscribed(*shared.library, sound, number));
    AgentShareLibrary(*shared.library).updateSettings({.scope = AgentShareScope::all, .enabled = true});
    return shared;
}

// The slowest of the library's writes that make recordings 不共享 one at a time, each just after a publication, as
// the window's menu does: the wait of every other read and write of the library behind it. Also the slowest wait of
// a read of the library that asks for it while the take-back holds it.
struct Waits {
    double write = 0;
    double read = 0;
};

Waits takeBackWaits(const Shared& shared) {
    // Before the publisher's, so that a read asks for the library as the take-back begins its work.
    std::atomic<bool> begun = false;
    const auto watching =
        shared.library->database().observeBeforeCommit({"recordings"}, [&](SQLiteDatabase&) { begun = true; });
    AgentShareSync sync(shared.library, shared.directory);
    const AgentShareLibrary sharing(*shared.library);
    Waits slowest;
    for (int round = 0; round < takeBacks; ++round) {
        const auto& id = shared.recordings[std::size_t(round) % shared.recordings.size()];
        sharing.setChoice(id, AgentShareChoice::followProject);
        sync.rebuild();
        begun = false;
        double read = 0;
        std::jthread reader([&] {
            while (!begun)
                std::this_thread::yield();
            read = bench::fastest(1, [&] { shared.library->database().read([](SQLiteDatabase&) {}); });
        });
        const double write = bench::fastest(1, [&] { sharing.setChoice(id, AgentShareChoice::denied); });
        reader.join();
        if (AgentShareSync::readableIn(shared.directory).contains(id))
            throw std::runtime_error("agents still read what was taken back");
        slowest = {std::max(slowest.write, write), std::max(slowest.read, read)};
    }
    return slowest;
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const Path sound = folder / "sound.flac";
    bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});

    const auto small = takeBackWaits(sharedLibrary(folder / "small", sound, 1));
    const auto large = sharedLibrary(folder / "large", sound, largeLibrary);
    const auto store = large.directory / AgentShareFormat::databaseName;
    AgentShareSync(large.library, large.directory).rebuild();
    const auto megabytes = double(std::filesystem::file_size(store)) / 1e6;
    const auto waits = takeBackWaits(large);

    bench::reportRatio(
        fmt::format("不共享 beside a store of 300 transcribed hours ({:.0f} MB) / of one recording", megabytes),
        waits.write, small.write, 3);
    bench::reportLimit("The library's wait behind a 不共享 beside 300 transcribed hours", waits.write * 1e3,
                       waitLimitMilliseconds, "ms");
    bench::reportLimit("A read of the library during that 不共享", waits.read * 1e3, waitLimitMilliseconds, "ms");
}
