// What the publication that follows 共享已确认的说话人名称 turned off costs beside a share store of 300 transcribed
// hours whose every recording names a speaker: its processor seconds, the bytes that it reads and writes, with the
// emptying of the store's log that follows it, and what its log holds at the commit, against a store of the same
// library built whole, and beside the publication after a rename. Run it beside a busy machine too (`busy 3
// scripts/bench sharenames`): the time counts only while the work could run; the processor seconds are those of all
// its threads.

#include "local/library/LocalLibrary.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "support/local/TranscribedLibrary.h"

#include <fmt/format.h>

#include <fstream>
#include <thread>

using namespace orvane;

namespace {

// Half an hour each, at twelve sentences a minute: 600 of them are 300 hours.
constexpr int libraryRecordings = 600;
constexpr int rounds = 3;
// What the publication after names turned off may cost, as a part of building the store whole.
constexpr double targetRatio = 0.5;

Uuid addNamed(LocalLibrary& library, const Path& sound, int number) {
    const Uuid id = test::addTranscribedRecording(library, sound, number, false);
    const ProviderSpeakerNamesStore names(library);
    const auto seen = *names.snapshot(id);
    names.save({.scope = seen.publication.scope(),
                .key = seen.targets.at(0).id,
                .catalogRevision = seen.catalog.revision,
                .name = "张三"});
    return id;
}

struct Io {
    double read = 0;
    double written = 0;
};

// What this process has read and written so far.
Io bytesSoFar() {
    std::ifstream io("/proc/self/io");
    Io bytes;
    std::string key;
    for (double value = 0; io >> key >> value;) {
        if (key == "rchar:")
            bytes.read = value;
        else if (key == "wchar:")
            bytes.written = value;
    }
    return bytes;
}

struct Costs {
    double seconds = 0;
    double processor = 0;
    Io bytes;
    // What the log beside the store held once the publication had committed.
    double logBytes = 0;
};

struct Library {
    std::shared_ptr<LocalLibrary> library;
    std::vector<Uuid> recordings;
    Path directory;
};

// A reader of the generation before keeps the log from being emptied until the publication is measured.
Costs publicationCost(const Library& shared, AgentShareSync& sync) {
    const auto store = shared.directory / AgentShareFormat::databaseName;
    const auto log = Path(store.native() + "-wal");
    Costs cost;
    const auto before = bytesSoFar();
    cost.processor = bench::cpuSeconds([&] {
        {
            SQLiteDatabase reader(store, SQLiteDatabase::Access::readOnly);
            reader.execute("BEGIN");
            reader.value<std::int64_t>("SELECT count(*) FROM meta");
            cost.seconds = bench::runnableSeconds([&] { sync.rebuild(); });
            cost.logBytes = double(std::filesystem::file_size(log));
            reader.execute("COMMIT");
        }
        sync.rebuild();
        for (std::error_code error; std::filesystem::file_size(log, error) > 0 && !error;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto after = bytesSoFar();
    cost.bytes = {after.read - before.read, after.written - before.written};
    return cost;
}

void setNames(const Library& shared, bool names) {
    AgentShareLibrary(*shared.library)
        .updateSettings({.scope = AgentShareScope::all, .enabled = true, .shareNames = names});
}

void print(std::string_view what, const Costs& cost) {
    fmt::print("  ({}: {:.0f} ms, {:.0f} ms of processor, {:.1f} MB read, {:.1f} MB written, {:.1f} MB in the log at "
               "the commit)\n",
               what, cost.seconds * 1e3, cost.processor * 1e3, cost.bytes.read / 1e6, cost.bytes.written / 1e6,
               cost.logBytes / 1e6);
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const Path sound = folder / "sound.flac";
    bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});
    Library shared{std::make_shared<LocalLibrary>(folder / "library"), {}, folder / "share"};
    for (int number = 0; number < libraryRecordings; ++number)
        shared.recordings.push_back(addNamed(*shared.library, sound, number));
    setNames(shared, true);
    AgentShareSync sync(shared.library, shared.directory);
    sync.rebuild();

    // The same library without names, built whole beside it.
    setNames(shared, false);
    Costs whole;
    {
        AgentShareSync built(shared.library, folder / "whole");
        const auto before = bytesSoFar();
        whole.processor = bench::cpuSeconds([&] { whole.seconds = bench::runnableSeconds([&] { built.rebuild(); }); });
        const auto after = bytesSoFar();
        whole.bytes = {after.read - before.read, after.written - before.written};
    }
    setNames(shared, true);
    publicationCost(shared, sync);

    std::optional<Costs> renamed;
    std::optional<Costs> namesOff;
    for (int round = 0; round < rounds; ++round) {
        shared.library->rename(shared.recordings[1], fmt::format("改名的周会 {}", round));
        const auto rename = publicationCost(shared, sync);
        if (!renamed || rename.processor < renamed->processor)
            renamed = rename;
        setNames(shared, false);
        const auto off = publicationCost(shared, sync);
        if (!namesOff || off.processor < namesOff->processor)
            namesOff = off;
        setNames(shared, true);
        publicationCost(shared, sync);
    }
    const auto name = std::string("The publication after names turned off beside 300 transcribed hours");
    bench::reportRatio(name + ", processor / the store built whole", namesOff->processor, whole.processor, targetRatio);
    bench::reportLimit(name + ", bytes written / the store built whole", namesOff->bytes.written / whole.bytes.written,
                       targetRatio, "times");
    print("after names turned off", *namesOff);
    print("the store built whole", whole);
    print("after a rename", *renamed);
}
