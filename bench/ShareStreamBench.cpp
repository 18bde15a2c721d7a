// How soon agents read each change of a stream of them, as the window makes them about every 20 seconds, beside a
// library of 2,400 half-hour recordings (1,200 transcribed hours) and beside 300 (150 hours): a 不共享, a rename, a
// project made private, 共享已确认的说话人名称 off, 跟随默认设置 on the recording made 不共享, and then each undone
// (names on, the project shared again, the first title back). Publications follow the changes as the window makes
// them: two seconds after a change, never put off by a later one, one at a time, a change while one is written being
// published after it. Readers read the store throughout, as agents do. For each change it gives the seconds from the
// click (the library's write) until a reader reads it, and for each size the longest publication, the longest that
// the store's write lock was held (as a writer that came meanwhile found it), the largest that the store's log grew to
// and this process's memory at rest and through the changes. For each publication it also gives the steps of the
// thread that writes the store (until the library's headings are read, until its commit begins, the commit and what
// follows), each with the processor that the thread used, its wait for a processor and the rest, in which it slept, and
// the processor of the process's other threads meanwhile. Run it beside a busy machine too (`busy 3 scripts/bench
// sharestream`).
//
//     bench_sharestream [--interval SECONDS] [--recordings N] [--writer-niceness N]
//
// --recordings gives the larger library another size; the smaller is an eighth of it. --writer-niceness runs the
// thread that writes the store at that niceness (below zero only where the run may raise priority), to tell how much
// of a publication's time beside a busy machine is that thread's share of the processor.

#include "agent_share/store/AgentShareReader.h"
#include "local/library/LocalLibrary.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/files/Files.h"
#include "platform/process/ThreadPriority.h"
#include "support/Bench.h"
#include "support/local/TranscribedLibrary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double reachLimitSeconds = 5;
// As the window waits after a change before it publishes.
constexpr auto quietPeriod = 2s;
// How long a change may take to reach agents before the run gives up on it.
constexpr auto patience = 180s;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double threadProcessorSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Of the whole process, its ended threads among them.
double processProcessorSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Where the thread that writes the store stands at a step of a publication: its time, its processor and its wait for
// one.
struct Mark {
    Clock::time_point at;
    double ran = 0;
    Duration waited{};
};

// Of one publication, on the thread that writes the store: its time, the processor that the thread used, and the time
// that it was ready to run but waited for a processor. What is left, it waited for the threads that read the library
// and make the recordings ready, or for the disk.
struct PublicationTime {
    double seconds = 0;
    double ran = 0;
    double waitedForProcessor = 0;
    // The processor of the process's other threads meanwhile.
    double othersRan = 0;
    // Its steps: until the library's headings are read, until its commit begins, and the commit and what follows it;
    // each its time, the processor of the thread and its wait for one. What is left, the thread slept: for the
    // library, for its helpers, for a lock or for the disk.
    std::vector<std::array<double, 3>> steps;
};

// Publishes as the window does: two seconds after the first change that no publication has taken up, one publication
// at a time; one that the library overtook is due again as after a change.
class Publisher {
public:
    // At `niceness`, where given, the thread that writes the store.
    Publisher(AgentShareSync& sync, LocalLibrary& library, std::optional<int> niceness)
        : sync_(sync), library_(library), thread_([this, niceness](const std::stop_token& stop) {
              {
                  const std::scoped_lock lock(mutex_);
                  waiting_ = ProcessorWait::ofThisThread();
              }
              if (niceness && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), *niceness) != 0)
                  fmt::print("  (the thread that writes the store stays at its niceness: {})\n", std::strerror(errno));
              run(stop);
          }) {}
    ~Publisher() {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
        library_.faults().disarm(PublicationFault::headingsRead);
        library_.faults().disarm(PublicationFault::commitBegun);
    }

    void changed() {
        {
            const std::scoped_lock lock(mutex_);
            if (!due_)
                due_ = Clock::now() + quietPeriod;
        }
        wake_.notify_all();
    }

    // Waits until nothing is owed and nothing is being written.
    void settle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !due_ && !writing_; });
    }

    double longestSeconds() const {
        const std::scoped_lock lock(mutex_);
        return longest_;
    }
    int overtaken() const {
        const std::scoped_lock lock(mutex_);
        return overtaken_;
    }
    int publications() const {
        const std::scoped_lock lock(mutex_);
        return publications_;
    }
    // Each publication, in turn.
    std::vector<PublicationTime> times() const {
        const std::scoped_lock lock(mutex_);
        return times_;
    }

private:
    Mark mark() const { return {Clock::now(), threadProcessorSeconds(), waiting_.total()}; }

    // Marks the steps of each publication on this thread.
    void markSteps() {
        const auto writer = std::this_thread::get_id();
        for (const auto point : {PublicationFault::headingsRead, PublicationFault::commitBegun})
            library_.faults().arm(point, [this, writer] {
                if (std::this_thread::get_id() == writer)
                    marks_.push_back(mark());
            });
    }

    void run(const std::stop_token& stop) {
        markSteps();
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (!wake_.wait(lock, stop, [this] { return due_.has_value(); }))
                return;
            if (wake_.wait_until(lock, stop, *due_, [] { return false; }), stop.stop_requested())
                return;
            due_.reset();
            writing_ = true;
            lock.unlock();
            const auto began = Clock::now();
            const auto ranBefore = threadProcessorSeconds();
            const auto waitedBefore = waiting_.total();
            const auto processBefore = processProcessorSeconds();
            marks_.assign(1, mark());
            bool failed = false;
            try {
                sync_.rebuild();
            } catch (const std::exception& error) {
                fmt::print("  (a publication failed: {})\n", error.what());
                failed = true;
            }
            marks_.push_back(mark());
            PublicationTime took{secondsBetween(began, Clock::now()), threadProcessorSeconds() - ranBefore,
                                 toSeconds(waiting_.total() - waitedBefore)};
            took.othersRan = processProcessorSeconds() - processBefore - took.ran;
            for (std::size_t step = 1; step < marks_.size(); ++step)
                took.steps.push_back({secondsBetween(marks_[step - 1].at, marks_[step].at),
                                      marks_[step].ran - marks_[step - 1].ran,
                                      toSeconds(marks_[step].waited - marks_[step - 1].waited)});
            lock.lock();
            writing_ = false;
            longest_ = std::max(longest_, took.seconds);
            times_.push_back(took);
            ++publications_;
            if (failed) {
                ++overtaken_;
                if (!due_)
                    due_ = Clock::now() + quietPeriod;
            }
            idle_.notify_all();
        }
    }

    AgentShareSync& sync_;
    LocalLibrary& library_;
    // Of the publication under way, on its thread alone.
    std::vector<Mark> marks_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable_any idle_;
    std::optional<Clock::time_point> due_;
    bool writing_ = false;
    double longest_ = 0;
    std::vector<PublicationTime> times_;
    int overtaken_ = 0;
    int publications_ = 0;
    // Of the thread below, which writes the store.
    ProcessorWait waiting_;
    std::jthread thread_;
};

// Samples the store's log and this process's memory while it lives.
class Sampler {
public:
    explicit Sampler(Path log) : log_(std::move(log)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

    double largestLogMegabytes() const { return largestLog_ / 1e6; }

private:
    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            std::error_code missing;
            const auto size = std::filesystem::file_size(log_, missing);
            if (!missing)
                largestLog_ = std::max(largestLog_.load(), double(size));
            std::this_thread::sleep_for(100ms);
        }
    }

    const Path log_;
    std::atomic<double> largestLog_ = 0;
    std::jthread thread_;
};

// Watches the store's write lock from a connection of its own, as a writer that comes meanwhile finds it: each spell
// in which it is held runs from the first try that finds it held to the first that finds it free, a few milliseconds
// apart. A store put in place whole is watched from then on.
class LockWatcher {
public:
    explicit LockWatcher(Path store)
        : store_(std::move(store)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

    double longestSeconds() const { return longest_; }
    // Each spell of a tenth of a second or more, in turn.
    std::vector<double> spells() const {
        const std::scoped_lock lock(mutex_);
        return spells_;
    }

private:
    void run(const std::stop_token& stop) {
        std::optional<Clock::time_point> heldSince;
        while (!stop.stop_requested()) {
            const auto now = Clock::now();
            const bool held = isHeld();
            if (held && !heldSince)
                heldSince = now;
            if (!held && heldSince) {
                const auto spell = secondsBetween(*heldSince, now);
                longest_ = std::max(longest_.load(), spell);
                if (spell >= 0.1) {
                    const std::scoped_lock lock(mutex_);
                    spells_.push_back(spell);
                }
                heldSince.reset();
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    bool isHeld() {
        struct stat status{};
        if (stat(store_.c_str(), &status) != 0) {
            db_.reset();
            return false;
        }
        if (!db_ || inode_ != status.st_ino)
            try {
                db_.reset();
                db_.emplace(store_, SQLiteDatabase::Access::readWriteExisting, 0ms);
                // Its log stays for the store's readers when this connection is the last to go.
                db_->keepLogFiles();
                inode_ = status.st_ino;
            } catch (const std::exception&) {
                db_.reset();
                return false;
            }
        try {
            db_->execute("BEGIN IMMEDIATE; ROLLBACK");
            return false;
        } catch (const SQLiteError& error) {
            if (error.isBusy() && !db_->inTransaction())
                return true;
        } catch (const std::exception&) {
        }
        // Anything else is looked at again through a connection opened anew.
        db_.reset();
        return false;
    }

    const Path store_;
    std::optional<SQLiteDatabase> db_;
    ino_t inode_ = 0;
    std::atomic<double> longest_ = 0;
    mutable std::mutex mutex_;
    std::vector<double> spells_;
    std::jthread thread_;
};

struct Change {
    std::string name;
    std::function<void()> make;
    // Whether agents read it, as a reader of the store finds.
    std::function<bool(const AgentShareReader&)> read;
};

bool readable(const AgentShareReader& reader, const Uuid& id) {
    try {
        reader.recording(id.string());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string titleOf(const AgentShareReader& reader, const Uuid& id) {
    try {
        return reader.recording(id.string()).title;
    } catch (const std::exception&) {
        return {};
    }
}

bool listed(const AgentShareReader& reader, const std::string& project) {
    try {
        return std::ranges::any_of(reader.projects(), [&](const auto& each) { return each.name == project; });
    } catch (const std::exception&) {
        return true;
    }
}

bool namesShared(const AgentShareReader& reader, const Uuid& id) {
    try {
        return std::ranges::any_of(reader.transcript(id.string()).segments,
                                   [](const auto& segment) { return segment.speaker == "张三"; });
    } catch (const std::exception&) {
        return false;
    }
}

struct Figures {
    std::vector<std::pair<std::string, double>> reached;
    int unreached = 0;
    double longestPublication = 0;
    double longestLock = 0;
    std::vector<double> lockSpells;
    double firstPublication = 0;
    double largestLog = 0;
    double atRest = 0;
    double throughChanges = 0;
    int publications = 0;
    int overtaken = 0;
    std::vector<PublicationTime> times;
};

// Grows the library to `count` recordings, each with its transcript, in the projects in turn, with a name for one of
// its speakers, as a user who named the speakers keeps them.
void grow(LocalLibrary& library, test::TranscribedLibrary& filled, const Path& sound, int count) {
    const auto began = Clock::now();
    const AgentShareLibrary sharing(library);
    const ProviderSpeakerNamesStore names(library);
    for (auto number = int(filled.recordings.size()); number < count; ++number) {
        const Uuid id = test::addTranscribedRecording(library, sound, number);
        sharing.setRecordingProject(id, filled.projects[std::size_t(number) % filled.projects.size()]);
        const auto seen = *names.snapshot(id);
        names.save({.scope = seen.publication.scope(),
                    .key = seen.targets.at(0).id,
                    .catalogRevision = seen.catalog.revision,
                    .name = "张三"});
        filled.recordings.push_back(id);
    }
    fmt::print("  (the library grown to {} recordings in {:.0f} s)\n", count, secondsBetween(began, Clock::now()));
}

// The stream of changes, published by a publisher that begins as at a launch.
Figures streamBeside(const std::shared_ptr<LocalLibrary>& library, const test::TranscribedLibrary& filled,
                     const Path& directory, std::chrono::seconds interval, std::optional<int> writerNiceness) {
    Figures figures;
    const AgentShareLibrary sharing(*library);
    AgentShareSync sync(library, directory);
    const auto first = Clock::now();
    sync.rebuild();
    figures.firstPublication = secondsBetween(first, Clock::now());
    bench::resetPeakMemory();
    figures.atRest = bench::memoryMegabytes();

    const auto withdrawn = filled.recordings.at(1);
    const auto renamed = filled.recordings.at(2);
    const auto named = filled.recordings.at(3);
    const auto project = filled.projects.at(0);
    const std::string projectName = "项目 0";
    const std::vector<Change> changes{
        {"a 不共享", [&] { sharing.setChoice(withdrawn, AgentShareChoice::denied); },
         [&](const auto& agents) { return !readable(agents, withdrawn); }},
        {"a rename", [&] { library->rename(renamed, "改名的周会"); },
         [&](const auto& agents) { return titleOf(agents, renamed) == "改名的周会"; }},
        {"a project made private", [&] { sharing.setProjectShared(project, false); },
         [&](const auto& agents) { return !listed(agents, projectName); }},
        {"共享已确认的说话人名称 off",
         [&] { sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true, .shareNames = false}); },
         [&](const auto& agents) { return !namesShared(agents, named); }},
        {"跟随默认设置", [&] { sharing.setChoice(withdrawn, AgentShareChoice::followProject); },
         [&](const auto& agents) { return readable(agents, withdrawn); }},
        {"names on again",
         [&] { sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true, .shareNames = true}); },
         [&](const auto& agents) { return namesShared(agents, named); }},
        {"the project shared again", [&] { sharing.setProjectShared(project, std::nullopt); },
         [&](const auto& agents) { return listed(agents, projectName); }},
        {"the title back", [&] { library->rename(renamed, "周会 2"); },
         [&](const auto& agents) { return titleOf(agents, renamed) == "周会 2"; }},
    };

    {
        const Sampler sampler(Path(directory.native() + "/" + AgentShareFormat::databaseName + "-wal"));
        const LockWatcher lock(directory / AgentShareFormat::databaseName);
        Publisher publisher(sync, *library, writerNiceness);
        // Each change is watched by a reader of its own from its click on, as agents read throughout.
        std::vector<std::jthread> watchers;
        std::mutex mutex;
        for (const auto& change : changes)
            figures.reached.emplace_back(change.name, -1);
        for (std::size_t index = 0; index < changes.size(); ++index) {
            const auto& change = changes[index];
            const auto click = Clock::now();
            change.make();
            publisher.changed();
            watchers.emplace_back([&, click, index] {
                const AgentShareReader agents(directory);
                for (;;) {
                    if (change.read(agents)) {
                        const std::scoped_lock lock(mutex);
                        figures.reached[index].second = secondsBetween(click, Clock::now());
                        return;
                    }
                    if (Clock::now() - click > patience) {
                        const std::scoped_lock lock(mutex);
                        ++figures.unreached;
                        return;
                    }
                    std::this_thread::sleep_for(20ms);
                }
            });
            std::this_thread::sleep_for(interval);
        }
        watchers.clear();
        publisher.settle();
        figures.longestPublication = publisher.longestSeconds();
        figures.publications = publisher.publications();
        figures.times = publisher.times();
        figures.overtaken = publisher.overtaken();
        figures.largestLog = sampler.largestLogMegabytes();
        figures.longestLock = lock.longestSeconds();
        figures.lockSpells = lock.spells();
    }
    figures.throughChanges = bench::peakMemoryMegabytes();
    return figures;
}

void report(const Figures& figures, int recordings) {
    const auto hours = recordings / 2;
    fmt::print("Beside {} recordings ({} transcribed hours): the first publication took {:.1f} s; {} publications, {} "
               "of them failed or overtaken\n",
               recordings, hours, figures.firstPublication, figures.publications, figures.overtaken);
    std::vector<std::string> times;
    std::vector<std::string> ran;
    std::vector<std::string> waited;
    for (const auto& each : figures.times) {
        times.push_back(fmt::format("{:.1f}", each.seconds));
        ran.push_back(fmt::format("{:.2f}", each.ran));
        waited.push_back(fmt::format("{:.1f}", each.waitedForProcessor));
    }
    fmt::print("  (the publications took {} s)\n", fmt::join(times, ", "));
    fmt::print("  (the thread that writes the store used {} s of processor in them, and waited {} s for a processor)\n",
               fmt::join(ran, ", "), fmt::join(waited, ", "));
    for (std::size_t index = 0; index < figures.times.size(); ++index) {
        const auto& each = figures.times[index];
        std::vector<std::string> steps;
        for (const auto& [seconds, used, queued] : each.steps)
            steps.push_back(fmt::format("{:.2f} s ({:.2f} ran, {:.2f} waited, {:.2f} slept)", seconds, used, queued,
                                        std::max(0.0, seconds - used - queued)));
        fmt::print("    publication {}: {}; the other threads used {:.2f} s of processor\n", index + 1,
                   fmt::join(steps, " | "), each.othersRan);
    }
    std::vector<std::string> spells;
    for (const auto spell : figures.lockSpells)
        spells.push_back(fmt::format("{:.1f}", spell));
    fmt::print("  (the store's write lock held in spells of {} s)\n", fmt::join(spells, ", "));
    for (const auto& [name, seconds] : figures.reached)
        if (seconds < 0)
            fmt::print("  {}: not read by agents within {} s\n", name, patience.count());
        else
            fmt::print("  {}: read by agents {:.2f} s after the click\n", name, seconds);
    fmt::print("  (the longest publication {:.1f} s, the store's write lock held {:.1f} s at most, the store's log at "
               "most {:.1f} MB, memory {:.0f} MB at rest and {:.0f} MB at most through the changes)\n",
               figures.longestPublication, figures.longestLock, figures.largestLog, figures.atRest,
               figures.throughChanges);
}

// The window's sequence comes first; what undoes it follows.
constexpr std::size_t sequence = 5;

double slowest(const Figures& figures, std::size_t from, std::size_t to) {
    double most = 0;
    for (std::size_t index = from; index < std::min(to, figures.reached.size()); ++index) {
        const auto seconds = figures.reached[index].second;
        most = std::max(most, seconds < 0 ? double(patience.count()) : seconds);
    }
    return most;
}

std::optional<int> numberAfter(int argc, char** argv, std::string_view option) {
    for (int index = 1; index + 1 < argc; ++index)
        if (argv[index] == option) {
            int value = 0;
            const auto* end = argv[index + 1] + std::strlen(argv[index + 1]);
            if (std::from_chars(argv[index + 1], end, value).ptr == end)
                return value;
        }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Each line as it comes, for a run that is followed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto interval = std::chrono::seconds(numberAfter(argc, argv, "--interval").value_or(20));
    const int larger = numberAfter(argc, argv, "--recordings").value_or(2400);
    const auto writerNiceness = numberAfter(argc, argv, "--writer-niceness");
    const int smaller = std::max(larger / 8, 6);
    const TemporaryFolder folder;
    const Path sound = folder / "sound.flac";
    bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});

    // One library, grown between the two sizes, so that the larger is made only once.
    auto library = std::make_shared<LocalLibrary>(folder / "library");
    const AgentShareLibrary sharing(*library);
    test::TranscribedLibrary filled;
    for (int number = 0; number < 6; ++number)
        filled.projects.push_back(sharing.createProject(fmt::format("项目 {}", number)));
    sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true, .shareNames = true});
    grow(*library, filled, sound, smaller);
    const auto few = streamBeside(library, filled, folder / "share", interval, writerNiceness);
    report(few, smaller);
    grow(*library, filled, sound, larger);
    const auto many = streamBeside(library, filled, folder / "share", interval, writerNiceness);
    report(many, larger);

    const auto hours = larger / 2;
    const auto name = fmt::format("The slowest change of the window's sequence to reach agents beside {} transcribed "
                                  "hours",
                                  hours);
    bench::reportLimit(name, slowest(many, 0, sequence), reachLimitSeconds, "s");
    bench::reportRatio(fmt::format("{} / beside {}", name, smaller / 2), slowest(many, 0, sequence),
                       slowest(few, 0, sequence), 2.5);
    bench::reportLimit(
        fmt::format("The slowest change that undoes it (names on, the project shared again, the title back) beside {} "
                    "transcribed hours",
                    hours),
        slowest(many, sequence, many.reached.size()), reachLimitSeconds, "s");
    bench::reportLimit(fmt::format("Changes that agents did not read within {} s beside {} transcribed hours",
                                   patience.count(), larger / 2),
                       many.unreached, 0, "");
    bench::reportLimit(
        fmt::format("Memory through the changes beside {} transcribed hours / beside {}", larger / 2, smaller / 2),
        many.throughChanges / few.throughChanges, 8, "times");
}
