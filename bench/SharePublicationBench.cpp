// What a publication costs after one change of the library: a rename, a corrected sentence, a 不共享 and a project made
// private, each published as the window publishes it, beside a share store of 300 transcribed hours, against the same
// publication beside 6 recordings: its processor seconds, and the bytes that it writes in each round against those of
// the same round there, with the emptying of the store's log that follows it in the background. After a change of
// sharing, also the time from the click until that publication is in place: the library's write and the publication
// together. The window does not wait for it: it frees the recording's controls at the library's commit, when agents
// already no longer read what went. Run it beside a busy machine too (`busy 3 scripts/bench sharepublication`): each
// time counts only while the work could run, without the time in which the publishing thread waited for a processor;
// the processor seconds are those of all its threads. Beside 300 hours, a 不共享 of several recordings at once is held
// against that of one, and a change of one recording beside 2,400 half-hour recordings against the same beside 300.

#include "local/library/LocalLibrary.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "support/local/TranscribedLibrary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <ranges>
#include <span>
#include <thread>

using namespace orvane;

namespace {

// Half an hour each, at twelve sentences a minute: 600 of them are 300 hours.
constexpr int libraryRecordings = 600;
constexpr int rounds = 3;
// What a publication of one change may cost beside 300 hours, as a multiple of the same beside 6 recordings.
constexpr int fewRecordings = 6;
constexpr double targetRatio = 4;
constexpr double publishedLimitMilliseconds = 1500;
// A change of one recording beside eight times the library may cost at most this many times as much processor.
constexpr int smallerRecordings = 300;
constexpr int largerRecordings = 2400;
constexpr double growthRatio = 2.5;

// Each search index holds the recording's own word as one term, with its last two characters whole: what the store's
// files are searched for.
std::string indexedWordOf(int number) {
    return test::wordOf(number).substr(3);
}

std::vector<std::vector<test::TranscriptLine>> transcriptOf(int number, std::optional<int> corrected = {}) {
    auto chunks = test::heavyTranscriptOf(number);
    if (corrected)
        chunks[std::size_t(*corrected / test::sentencesPerChunk)][std::size_t(*corrected % test::sentencesPerChunk)]
            .text = fmt::format("第{}项，我们下周改为讨论预算。", number * test::sentencesPerRecording + *corrected);
    return chunks;
}

// Six projects that follow the scope, each with a sixth of the recordings.
struct Shared {
    std::shared_ptr<LocalLibrary> library;
    std::vector<Uuid> recordings;
    std::vector<Uuid> projects;
    Path directory;
};

Shared sharedLibrary(const Path& folder, const Path& sound, int count) {
    Shared shared{std::make_shared<LocalLibrary>(folder / "library"), {}, {}, folder / "share"};
    const AgentShareLibrary sharing(*shared.library);
    for (int number = 0; number < 6; ++number)
        shared.projects.push_back(sharing.createProject(fmt::format("项目 {}", number)));
    for (int number = 0; number < count; ++number) {
        const Uuid id = shared.library->importAudio(sound, fmt::format("周会 {}", number)).id;
        test::publishChunks(*shared.library, id, transcriptOf(number));
        sharing.setRecordingProject(id, shared.projects[std::size_t(number) % shared.projects.size()]);
        shared.recordings.push_back(id);
    }
    sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true});
    return shared;
}

struct Costs {
    // The publication's own time, and its processor seconds and the bytes written, with what follows it.
    double seconds = 0;
    double processor = 0;
    double bytes = 0;
    // From the library's write to the publication in place.
    double untilPublished = 0;
    // The processor seconds of the slowest round.
    double slowestProcessor = 0;
    // The bytes written in each round, in their order.
    std::vector<double> roundBytes;
};

// A change, and what puts the library back as it was, so that each round is made beside the whole library.
struct Change {
    std::string name;
    std::function<void(const Shared&, int round)> make;
    std::function<void(const Shared&, int round)> undo = [](const Shared&, int) {};
    // Whether the round takes the recording of that number out of the store.
    std::function<bool(int number, int round)> withdraws = [](int, int) { return false; };
};

// A 不共享 of `count` recordings, the one numbered `first` and every twentieth after it, and what shares them again.
// Each round withdraws others, `step` further on: a recording that an earlier round shared again lies in a small piece
// of each index, which costs otherwise to take out than the recordings of the library as its store was built. No round
// withdraws a recording of the project made private, which its rounds share again as well.
Change withdrawal(std::string name, int count, int first, int step = 2) {
    constexpr int apart = 20;
    const auto firstOf = [first, step](const Shared& shared, int round) {
        return (first + step * (round % rounds)) % int(shared.recordings.size());
    };
    const auto choose = [count, firstOf](const Shared& shared, int round, AgentShareChoice choice) {
        const AgentShareLibrary sharing(*shared.library);
        const int from = firstOf(shared, round);
        for (int number = from; number < from + apart * count; number += apart)
            sharing.setChoice(shared.recordings[std::size_t(number)], choice);
    };
    return {std::move(name),
            [choose](const Shared& shared, int round) { choose(shared, round, AgentShareChoice::denied); },
            [choose](const Shared& shared, int round) { choose(shared, round, AgentShareChoice::followProject); },
            [count, first, step](int number, int round) {
                const int from = first + step * (round % rounds);
                return number >= from && number < from + apart * count && number % apart == from % apart;
            }};
}

const Change renaming{"a rename", [](const Shared& shared, int round) {
                          shared.library->rename(shared.recordings[1], fmt::format("改名的周会 {}", round));
                      }};
const Change correction{"a corrected sentence", [](const Shared& shared, int round) {
                            test::publishChunks(*shared.library, shared.recordings[2], transcriptOf(2, round));
                        }};
const Change denial = withdrawal("a 不共享", 1, 3);
const Change privateProject{
    "a project made private",
    [](const Shared& shared, int) { AgentShareLibrary(*shared.library).setProjectShared(shared.projects[0], false); },
    [](const Shared& shared, int) {
        AgentShareLibrary(*shared.library).setProjectShared(shared.projects[0], std::nullopt);
    },
    [](int number, int) { return number % 6 == 0; }};

// The changes held against the same beside a few recordings.
const std::vector<Change> againstFew{renaming, correction, denial, privateProject};
// A 不共享 of more recordings at once, each held against that of one, and the first recording of each.
const std::vector<std::pair<int, int>> withdrawnCounts{{3, 9}, {10, 21}, {30, 15}};
// The same three recordings withdrawn in each round, which each round but the first finds shared again.
const Change sharedAgain = withdrawal("a 不共享 of 3 recordings shared again", 3, 27, 0);
// The changes of one recording held against the same beside a library eight times as large.
const std::vector<Change> changesOfOne{renaming, correction, denial};

// The bytes that this process has written so far.
double bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    for (double value = 0; io >> key >> value;)
        if (key == "wchar:")
            return value;
    return 0;
}

// Waits for what follows a publication in the background: the store's log is emptied last.
void settle(const Shared& shared) {
    const auto log = shared.directory / "agent-share.sqlite-wal";
    for (std::error_code error; std::filesystem::file_size(log, error) > 0 && !error;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void publishAll(const Shared& shared, AgentShareSync& sync) {
    sync.rebuild();
    settle(shared);
}

// The fastest of some rounds of each change, each published on its own.
std::vector<Costs> publicationCosts(const Shared& shared, AgentShareSync& sync, const std::vector<Change>& changes) {
    std::vector<Costs> costs(std::size(changes));
    for (std::size_t index = 0; index < std::size(changes); ++index)
        for (int round = 0; round < rounds; ++round) {
            Costs cost;
            const double edit = bench::runnableSeconds([&] { changes[index].make(shared, round); });
            const double before = bytesWritten();
            cost.processor = bench::cpuSeconds([&] {
                cost.seconds = bench::runnableSeconds([&] { sync.rebuild(); });
                settle(shared);
            });
            cost.bytes = bytesWritten() - before;
            cost.untilPublished = edit + cost.seconds;
            const auto slowest = std::max(costs[index].slowestProcessor, cost.processor);
            auto roundBytes = std::move(costs[index].roundBytes);
            roundBytes.push_back(cost.bytes);
            if (round == 0 || cost.processor < costs[index].processor)
                costs[index] = cost;
            costs[index].slowestProcessor = slowest;
            costs[index].roundBytes = std::move(roundBytes);
            changes[index].undo(shared, round);
            publishAll(shared, sync);
        }
    return costs;
}

// Of the recordings that a change takes out of the store, how many its files still name by their word, in the log
// right after the publication's commit and in the store and its log once the log has been emptied into it. Made in a
// round of its own, outside the measurements. The words of some that stay must be found.
struct Left {
    std::size_t withdrawn = 0;
    std::size_t inTheCommitsLog = 0;
    std::size_t inTheFiles = 0;
    // What the log held right after the commit.
    std::size_t logBytesAtCommit = 0;
};

Left wordsLeft(const Shared& shared, AgentShareSync& sync, const Change& change) {
    const auto store = shared.directory / AgentShareFormat::databaseName;
    const auto log = Path(store.native() + "-wal");
    change.make(shared, rounds);
    std::string logAtCommit;
    {
        // A reader of the generation before keeps the log from being emptied until it has been read.
        SQLiteDatabase reader(store, SQLiteDatabase::Access::readOnly);
        reader.execute("BEGIN");
        reader.value<std::int64_t>("SELECT count(*) FROM meta");
        sync.rebuild();
        logAtCommit = readFile(log);
        reader.execute("COMMIT");
    }
    publishAll(shared, sync);
    const auto files = readFile(store) + readFile(log);
    Left left{.logBytesAtCommit = logAtCommit.size()};
    for (int number = 0; number < std::ssize(shared.recordings); ++number) {
        const auto word = indexedWordOf(number);
        if (!change.withdraws(number, rounds)) {
            if (number < 12 && !files.contains(word))
                throw std::runtime_error("the store's files do not name a recording that stays");
            continue;
        }
        ++left.withdrawn;
        left.inTheCommitsLog += logAtCommit.contains(word);
        left.inTheFiles += files.contains(word);
    }
    change.undo(shared, rounds);
    publishAll(shared, sync);
    return left;
}

struct Measured {
    std::vector<Costs> costs;
    std::vector<Left> left;
};

Measured costsBeside(const Path& folder, const Path& sound, int recordings, const std::vector<Change>& changes) {
    Measured measured;
    {
        const auto shared = sharedLibrary(folder, sound, recordings);
        AgentShareSync sync(shared.library, shared.directory);
        publishAll(shared, sync);
        measured.costs = publicationCosts(shared, sync, changes);
        for (const auto& change : changes)
            measured.left.push_back(wordsLeft(shared, sync, change));
    }
    // The libraries that follow need its room.
    std::filesystem::remove_all(folder);
    return measured;
}

double withdrawnOf(const Change& change, int recordings) {
    return double(std::ranges::count_if(std::views::iota(0, recordings),
                                        [&](int number) { return change.withdraws(number, 0); }));
}

void reportWordsLeft(const Change& change, const Left& left) {
    const auto name =
        fmt::format("Withdrawn recordings whose word is left after {} beside 300 transcribed hours", change.name);
    bench::reportLimit(name + ", in the log at the commit", double(left.inTheCommitsLog), 0,
                       fmt::format("of {}", left.withdrawn));
    bench::reportLimit(name + ", in the store and its log once emptied", double(left.inTheFiles), 0,
                       fmt::format("of {}", left.withdrawn));
    fmt::print("  (the log held {:.1f} MB after the commit)\n", double(left.logBytesAtCommit) / 1e6);
}

// Each change beside 300 transcribed hours against the same beside a few recordings.
void reportAgainstFew(const Measured& measured, const std::vector<Costs>& few) {
    const auto& costs = measured.costs;
    for (std::size_t index = 0; index < std::size(againstFew); ++index) {
        const auto name = fmt::format("The publication after {} beside 300 transcribed hours", againstFew[index].name);
        const auto against = fmt::format(" / beside {} recordings", fewRecordings);
        bench::reportRatio(name + ", processor" + against, costs[index].processor, few[index].processor, targetRatio);
        // What a round writes depends on what it changes, which is not the same in each: every round is held against
        // the same round beside a few recordings, and the row gives the largest.
        std::vector<std::string> eachRound;
        double largest = 0;
        for (std::size_t round = 0; round < costs[index].roundBytes.size(); ++round) {
            const auto ours = costs[index].roundBytes[round];
            const auto theirs = few[index].roundBytes.at(round);
            largest = std::max(largest, ours / theirs);
            eachRound.push_back(fmt::format("{:.1f} / {:.1f} MB ({:.1f})", ours / 1e6, theirs / 1e6, ours / theirs));
        }
        bench::reportLimit(name + ", bytes written" + against + ", the largest of its rounds", largest, targetRatio,
                           "times");
        fmt::print("  ({:.0f} ms of processor and {:.1f} MB written in its fastest round; beside {}: {:.0f} ms and "
                   "{:.1f} MB)\n",
                   costs[index].processor * 1e3, costs[index].bytes / 1e6, fewRecordings, few[index].processor * 1e3,
                   few[index].bytes / 1e6);
        fmt::print("  (bytes written in each round: {})\n", fmt::join(eachRound, ", "));
        // A withdrawal takes out more of the larger store: what it costs for each recording that it takes out.
        const auto many = withdrawnOf(againstFew[index], libraryRecordings);
        const auto one = withdrawnOf(againstFew[index], fewRecordings);
        if (many > 0 && one > 0)
            fmt::print("  (for each of the {:.0f} recordings withdrawn: {:.1f} ms of processor and {:.2f} MB written; "
                       "beside {}, for each of {:.0f}: {:.1f} ms and {:.2f} MB)\n",
                       many, costs[index].processor * 1e3 / many, costs[index].bytes / 1e6 / many, fewRecordings, one,
                       few[index].processor * 1e3 / one, few[index].bytes / 1e6 / one);
    }
    for (const std::size_t index : {2, 3})
        bench::reportLimit(
            fmt::format("From the click to the publication in place after {} beside 300 transcribed hours",
                        againstFew[index].name),
            costs[index].untilPublished * 1e3, publishedLimitMilliseconds, "ms");
}

// A 不共享 of k recordings beside 300 transcribed hours against that of one: about k times as much, until merging
// each index costs less.
void reportWithdrawals(std::span<const Costs> costs, const Costs& one) {
    for (std::size_t index = 0; index < withdrawnCounts.size(); ++index) {
        const auto count = withdrawnCounts[index].first;
        const auto& cost = costs[index];
        const auto name =
            fmt::format("The publication after a 不共享 of {} recordings beside 300 transcribed hours", count);
        bench::reportRatio(name + ", processor / of one", cost.processor, one.processor, 4.0 * count);
        bench::reportLimit(name + ", bytes written / of one", cost.bytes / one.bytes, 4.0 * count, "times");
        fmt::print("  ({:.0f} ms of processor and {:.1f} MB written, {:.0f} ms in its slowest round; of one: {:.0f} ms "
                   "and {:.1f} MB, {:.0f} ms in its slowest round)\n",
                   cost.processor * 1e3, cost.bytes / 1e6, cost.slowestProcessor * 1e3, one.processor * 1e3,
                   one.bytes / 1e6, one.slowestProcessor * 1e3);
    }
    // Its fastest round is the first, before any of them was shared again.
    const auto& again = costs[withdrawnCounts.size()];
    bench::reportRatio(fmt::format("The slowest publication after {} beside 300 transcribed hours, processor / of one",
                                   sharedAgain.name),
                       again.slowestProcessor, one.slowestProcessor, 4.0 * 3);
    fmt::print("  (its fastest round: {:.0f} ms of processor and {:.1f} MB written)\n", again.processor * 1e3,
               again.bytes / 1e6);
}

// A change of one recording beside 2,400 half-hour recordings against the same beside 300.
void reportGrowth(const std::vector<Costs>& smaller, const std::vector<Costs>& larger) {
    for (std::size_t index = 0; index < changesOfOne.size(); ++index) {
        const auto name = fmt::format("The publication after {} beside {} recordings, processor / beside {}",
                                      changesOfOne[index].name, largerRecordings, smallerRecordings);
        bench::reportRatio(name, larger[index].processor, smaller[index].processor, growthRatio);
        fmt::print("  ({:.1f} MB written; beside {}: {:.1f} MB)\n", larger[index].bytes / 1e6, smallerRecordings,
                   smaller[index].bytes / 1e6);
    }
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const Path sound = folder / "sound.flac";
    bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});

    const auto few = costsBeside(folder / "few", sound, fewRecordings, againstFew).costs;
    std::vector<Change> atLibrarySize = againstFew;
    for (const auto& [count, first] : withdrawnCounts)
        atLibrarySize.push_back(withdrawal(fmt::format("a 不共享 of {} recordings", count), count, first));
    atLibrarySize.push_back(sharedAgain);
    const auto measured = costsBeside(folder / "library", sound, libraryRecordings, atLibrarySize);
    reportAgainstFew(measured, few);
    reportWithdrawals(std::span(measured.costs).subspan(againstFew.size()), measured.costs[2]);
    for (std::size_t index = 2; index < atLibrarySize.size(); ++index)
        reportWordsLeft(atLibrarySize[index], measured.left[index]);

    const auto smaller = costsBeside(folder / "smaller", sound, smallerRecordings, changesOfOne).costs;
    const auto larger = costsBeside(folder / "larger", sound, largerRecordings, changesOfOne).costs;
    reportGrowth(smaller, larger);
}
