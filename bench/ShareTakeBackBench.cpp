// What a take-back costs the library: how long a 不共享 holds the library's write, in which every other read and write
// of the library waits, beside a share store of some hundreds of transcribed hours, against the same 不共享 beside a
// store of one recording, and against the library's commit of the same change with nothing shared: medians of nine,
// since a busy disk makes single syncs slow at random. Run it beside a busy machine too (`busy 3 scripts/bench
// sharetakeback`): each wait counts only while the work could run, without the time in which a thread of it waited
// for a processor, as the tests' patience does; waits for the disk count whole.

#include "agent_share/store/AgentShareReader.h"
#include "local/library/LocalLibrary.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "support/local/TranscribedLibrary.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace orvane;

namespace {

// Half an hour each, at twelve sentences a minute: 600 of them are 300 hours.
constexpr int largeLibrary = 600;
constexpr int takeBacks = 9;
constexpr double waitLimitMilliseconds = 250;

struct Shared {
    std::shared_ptr<LocalLibrary> library;
    std::vector<Uuid> recordings;
    Path directory;
};

Shared sharedLibrary(const Path& folder, const Path& sound, int recordings) {
    Shared shared{std::make_shared<LocalLibrary>(folder / "library"), {}, folder / "share"};
    for (int number = 0; number < recordings; ++number)
        shared.recordings.push_back(test::addTranscribedRecording(*shared.library, sound, number, false));
    AgentShareLibrary(*shared.library).updateSettings({.scope = AgentShareScope::all, .enabled = true});
    return shared;
}

// The library's writes that make recordings 不共享 one at a time, each just after a publication, as the window's menu
// does: every other read and write of the library waits behind each. Also the waits of a read of the library that
// asks for it as each take-back begins its work. Without `sharing`, the same writes after the same publications with
// no publisher attached: what the library's commit costs by itself, the syncs of a disk that the publication has just
// filled included.
struct Waits {
    std::vector<double> writes;
    std::vector<double> reads;
};

Waits takeBackWaits(const Shared& shared, bool sharing = true) {
    // Before the publisher's, so that a read asks for the library as the take-back begins its work.
    std::atomic<bool> begun = false;
    const auto watching =
        shared.library->database().observeBeforeCommit({"recordings"}, [&](SQLiteDatabase&) { begun = true; });
    const AgentShareLibrary library(*shared.library);
    Waits waits;
    for (int round = 0; round < takeBacks; ++round) {
        const auto& id = shared.recordings[std::size_t(round) % shared.recordings.size()];
        library.setChoice(id, AgentShareChoice::followProject);
        auto sync = std::make_optional<AgentShareSync>(shared.library, shared.directory);
        sync->rebuild();
        if (!sharing)
            sync.reset();
        begun = false;
        double read = 0;
        const auto writer = gettid();
        std::jthread reader([&] {
            while (!begun)
                std::this_thread::yield();
            // The writer's own waits for a processor hold the read up as well.
            const double writerWaited = bench::processorWaitOf(writer);
            read = bench::runnableSeconds([&] { shared.library->database().read([](SQLiteDatabase&) {}); });
            read = std::max(0.0, read - (bench::processorWaitOf(writer) - writerWaited));
        });
        waits.writes.push_back(bench::runnableSeconds([&] { library.setChoice(id, AgentShareChoice::denied); }));
        reader.join();
        waits.reads.push_back(read);
        if (sharing && AgentShareSync::readableIn(shared.directory).contains(id))
            throw std::runtime_error("agents still read what was taken back");
    }
    return waits;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double longest(const std::vector<double>& values) {
    return std::ranges::max(values);
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const Path sound = folder / "sound.flac";
    bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});

    const auto small = takeBackWaits(sharedLibrary(folder / "small", sound, 1));
    const auto large = sharedLibrary(folder / "large", sound, largeLibrary);
    const auto alone = takeBackWaits(large, /*sharing=*/false);
    const auto waits = takeBackWaits(large);
    const auto store = large.directory / AgentShareFormat::databaseName;
    const auto name = fmt::format("不共享 beside a store of 300 transcribed hours ({:.0f} MB)",
                                  double(std::filesystem::file_size(store)) / 1e6);

    bench::reportRatio(name + " / the library's own commit, medians", median(waits.writes), median(alone.writes), 3);
    bench::reportRatio(name + " / beside a store of one recording, medians", median(waits.writes), median(small.writes),
                       3);
    bench::reportLimit("The library's longest wait behind such a 不共享", longest(waits.writes) * 1e3,
                       waitLimitMilliseconds, "ms");
    bench::reportLimit("The longest wait of a read of the library during it", longest(waits.reads) * 1e3,
                       waitLimitMilliseconds, "ms");
}
