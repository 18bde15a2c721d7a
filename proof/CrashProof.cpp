// Kills a worker that records into, imports into, transcribes, erases from or publishes one library, at random moments,
// again and again.
// After each kill it opens the library as the next launch would and checks what a user relies on:
// - the database passes its integrity check, and no archive of a capture is left behind;
// - every recording that was reported saved is listed, and its audio still matches its stored hash;
// - a capture lost at most its open chunk (two seconds) and what was still queued for it;
// - an erasure either removed a recording whole or left it whole, and no audio file is owned by no row; one that it
//   made 不共享 and kept is named, as such, by the report of the next launch;
// - before the next launch agents read no more than the library allows, where a missing store allows nothing, also
//   when a withdrawal came while a publication of the store that an earlier run left was still under way; once it
//   has published, they read all that the library allows, and no audio that is no longer shared;
// - a take-back took only what it withdrew out of agents' reach: the rest that they read stays readable, with its audio;
// - a 不共享 cut short before its commit, once agents had lost the recording, is named by the next launch, also when
//   the kill comes at one of its steps as the folders show them, and no note of one is left behind;
// - a publication of a 不共享, or of a project made private, or one that a 不共享 overtook once it had read what it
//   publishes, killed once the store's log grows, inside its transaction or after its commit, serves agents nothing
//   that was taken back, before the next launch or after it;
// - a publication of a 不共享 killed inside the emptying of the store's log into the store, or once it has ended, serves
//   agents nothing that was taken back, also when the store's log is then lost (to a cleaner, say), before the next
//   launch or after it, and once the launch has published, all that the library shares;
// - orvane-mcp, started as agents start it, serves what was being taken back or erased only where the store lets
//   agents read it, before the next launch and after its publication;
// - no transcription is left running, none loses a committed chunk, and the provider hears nothing from a launch;
// - an export onto a file of the user's, killed at any moment, just after its final rename or while the folder holds
//   that rename, in a folder that can swap two names and in ones that cannot, leaves after the next launch the user's
//   file in its place byte for byte, unless the export stood, and then the export whole; and nothing else beside it.
//
//     orvane-crash-proof [--hours HOURS] [ROUNDS [SEED]]
//
// With --hours, every kill comes beside a library of that many transcribed hours, all of it shared, built first.
// Exits with 0 when every round held, and with 1 at the first round that did not, naming what failed.

#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareReader.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/capture/CaptureRecorder.h"
#include "local/capture/CaptureRecovery.h"
#include "local/export/AudioExport.h"
#include "core/library/LibraryPath.h"
#include "platform/files/Files.h"
#include "local/library/AudioFileChecks.h"
#include "local/library/RecordingDeletion.h"
#include "local/post/PostClient.h"
#include "local/post/PostTranscriptionStore.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/process/ChildProcess.h"
#include "support/base/TestEnvironment.h"
#include "support/local/CaptureFixture.h"
#include "support/local/ShareSteps.h"
#include "support/local/ScriptedMicrophone.h"
#include "support/local/TestProviderSettings.h"
#include "support/local/TranscribedLibrary.h"
#include "support/local/TranscriptionService.h"
#include "support/platform/FailingDisk.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/inotify.h>
#include <thread>

namespace orvane::proof {
namespace {

using namespace std::chrono_literals;

ORVANE_ENUM(Activity, record, import, transcribe, erase, publish, eraseShared, withdrawEarly, unshare, eraseSharedAtStep,
            unshareAtStep, unshareInTransaction, privateProjectInTransaction, unshareInEmptying, rebuildGivenUp,
            unshareOvertaking, exportOver);

// Where an export's rounds write, and when they kill it: a folder on the library's disk, and on a mount that can swap
// two names in one rename or cannot (as many network file systems); at any moment, as soon as the final rename is
// seen or a little later, or while the mount holds that rename, which the process then waits out before it dies.
ORVANE_ENUM(ExportPlace, local, swapping, notSwapping);
ORVANE_ENUM(ExportInstant, any, afterRename, heldRename);

constexpr const char* usersFileName = "meeting.wav";
constexpr std::string_view usersFile = "the user's own meeting, which nothing else holds";

// The steps of an erase of a shared recording and of a 不共享 at which the rounds of the two activities that end at a
// step kill them, as the folders show each step: as soon as it is seen, or a little later, since the worker may have
// taken the next one before the kill lands. After an erase killed once its lease is in place, the user may also
// delete the folder's lease before the next launch.
ORVANE_ENUM(Step, quarantineMade, leasePlaced, leaseDeleted, takeBackNoting, takeBackNoted, withdrawalWritten,
            audioWithdrawn);

// A capture lost at most its open chunk, and the few blocks that the queue held in front of it.
constexpr double tolerableCaptureLoss = 2.5;

[[noreturn]] void fail(int round, const std::string& what) {
    std::cerr << fmt::format("round {}: {}\n", round, what);
    std::exit(1);
}

// Each line is written only after the step that it names has returned.
void report(const std::string& line) {
    static std::mutex mutex;
    const std::scoped_lock lock(mutex);
    std::cout << line << std::endl;
}

void shareEverything(const AgentShareLibrary& sharing, bool audio) {
    sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true, .shareAudio = audio});
}

// The shared folder of a home, where orvane-mcp looks for it.
Path sharedIn(const Path& home) {
    return home / ".local/share" / sharedDirectory().value().filename();
}

// A sound written whole, once for all workers.
Path soundOnce(const Path& path, const test::Sound& sound) {
    if (!std::filesystem::exists(path)) {
        const auto written = test::writeSound(Path(path.native() + ".part"), sound);
        std::filesystem::rename(written, path);
    }
    return path;
}

// --- The workers: each runs until it is killed.

// The user's file in its place in `out`, in one rename from a folder beside it, as the user might put it back.
void putUsersFileBack(const Path& out) {
    const auto spare = out.parent_path() / "spare";
    std::filesystem::create_directories(spare);
    replaceFile(spare / usersFileName, usersFile);
    std::filesystem::rename(spare / usersFileName, out / usersFileName);
}

[[noreturn]] void record(const Path& root, const Uuid& id) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const auto captures = std::make_shared<CaptureLibrary>(library);
    const auto microphone = std::make_shared<test::ScriptedMicrophone>();
    CaptureRecorder recorder(microphone, microphone, captures);
    test::await(recorder.start(Uuid::random(), id));
    report("recording " + id.string());
    const test::Sound block = test::tone(440, 0.1);
    for (;;) {
        microphone->play(block);
        report(fmt::format("recorded {}", recorder.snapshot().duration()));
    }
}

[[noreturn]] void import(const Path& root, const Path& scratch) {
    LocalLibrary library(root);
    const Path source = test::writeSound(scratch / "source.wav", test::tone(440, 1));
    for (;;)
        report("imported " + library.importAudio(source, "导入").id.string());
}

// Imports recordings and has each transcribed through the user's own provider, three seconds to a chunk.
[[noreturn]] void transcribe(const Path& root, const Path& scratch, const NetworkRoute& route) {
    constexpr std::int64_t chunkFrames = 3 * 16'000;
    const auto library = std::make_shared<LocalLibrary>(root);
    const auto providers =
        std::make_shared<ProviderSettingsStore>(*library, std::make_shared<test::MemoryCredentialStore>());
    const auto fields = test::saveProvider(*providers, test::postFields(test::PostProvider::whisper)).fields();
    const auto destination = endpoints::transcription(fields);
    PostTranscriptionStore store(library, providers);
    const Path source = test::writeSound(scratch / "speech.wav", test::tone(440, 10));
    for (;;) {
        const LocalRecording recording = library->importAudio(source, "待转写");
        report("imported " + recording.id.string());
        const auto lease = providers->lease(ProviderPurpose::transcription);
        auto job = store.start(recording.id, lease);
        report("transcribing " + job.id.string());
        while (job.status == PostJobStatus::running) {
            const auto chunk = store.prepareAndClaim(job.id, chunkFrames);
            const auto client = PostClient::create({.transport = PostTransport(route),
                                                    .fields = fields,
                                                    .destination = destination,
                                                    .secret = providers->read(lease, destination)});
            job = store.commit(chunk, client->transcribe(store.audio(chunk), chunk.audio.type, chunk.span()));
            report(fmt::format("committed {} {}", job.id.string(), job.documents.size()));
        }
    }
}

[[noreturn]] void erase(const Path& root, const Path& scratch) {
    LocalLibrary library(root);
    const Path source = test::writeSound(scratch / "source.wav", test::tone(660, 0.5));
    for (;;) {
        const LocalRecording recording = library.importAudio(source, "待删除");
        report("imported " + recording.id.string());
        library.softDelete(recording.id);
        // Only this one: an earlier worker may have been killed with its own still in the trash.
        std::vector<LocalRecording> trashed = library.items(/*deleted=*/true);
        std::erase_if(trashed, [&](const LocalRecording& item) { return item.id != recording.id; });
        report("erasing " + recording.id.string());
        permanentlyDelete(library, trashed);
        report("erased " + recording.id.string());
    }
}

// Exports a recording as it is stored onto the user's file in `out`, and puts the user's file back after each.
[[noreturn]] void exportOver(const Path& root, const Path& out) {
    LocalLibrary library(root);
    const Path source = soundOnce(root.parent_path() / "exported.wav", test::tone(330, 0.5));
    const auto id = library.importAudio(source, "导出").id;
    report("imported " + id.string());
    for (;;) {
        report("exporting");
        exportAudio(library, id, AudioExportFormat::original,
                    ExportDelivery(ExportTarget::confirm(out / usersFileName), library.paths()));
        report("exported");
        putUsersFileBack(out);
        report("put-back");
    }
}

// Shares everything, with and without audio in turn, and publishes after each change.
[[noreturn]] void publish(const Path& root, const Path& directory) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const AgentShareLibrary sharing(*library);
    AgentShareSync sync(library, directory);
    for (bool audio = true;; audio = !audio) {
        if (!audio)
            report("withdrawing-audio");
        shareEverything(sharing, audio);
        sync.rebuild();
        report("published");
    }
}

// Erases shared recordings that are not in the trash, one at a time, as the window does after 彻底删除.
[[noreturn]] void eraseShared(const Path& root, const Path& scratch) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const AgentShareLibrary sharing(*library);
    shareEverything(sharing, true);
    AgentShareSync sync(library, sharedIn(scratch));
    const Path source = soundOnce(scratch / "shared.wav", test::tone(550, 0.5));
    for (;;) {
        const LocalRecording recording = library->importAudio(source, "共享待删除");
        report("imported " + recording.id.string());
        sharing.setChoice(recording.id, AgentShareChoice::granted);
        sync.rebuild();
        report("erasing-shared " + recording.id.string());
        permanentlyDelete(*library, std::array{recording});
        report("erased " + recording.id.string());
    }
}

// Waits until the log of the last publication has been emptied into the store, which follows it in the background, so
// that the next change of the log is the next publication's.
void awaitStoreLogEmptied(const Path& share) {
    const auto log = share / (std::string(AgentShareFormat::databaseName) + "-wal");
    for (std::error_code error; std::filesystem::file_size(log, error) > 0 && !error;)
        std::this_thread::sleep_for(1ms);
}

// The generation of the store that agents read now, or -1.
std::int64_t generationIn(const Path& share) {
    const auto status = outcomeOf([&] { return AgentShareReader(share).status(); });
    return status && status->state == AgentShareStatus::State::ready ? status->generation : -1;
}

// Makes shared recordings 不共享 one at a time, as the share menu does, publishing each before it is taken back. Each
// title is its own, so that the launch's words name the one recording. Where `settled`, each is taken back once the
// publication before it has emptied its log, and says the generation that agents read then.
[[noreturn]] void unshare(const Path& root, const Path& scratch, bool settled) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const AgentShareLibrary sharing(*library);
    shareEverything(sharing, true);
    AgentShareSync sync(library, sharedIn(scratch));
    const Path source = soundOnce(scratch / "shared.wav", test::tone(550, 0.5));
    for (;;) {
        const LocalRecording recording = library->importAudio(source, "收回 " + Uuid::random().string());
        report("imported " + recording.id.string());
        sync.rebuild();
        if (settled) {
            awaitStoreLogEmptied(sharedIn(scratch));
            report(fmt::format("generation {}", generationIn(sharedIn(scratch))));
        }
        report("unsharing " + recording.id.string());
        sharing.setChoice(recording.id, AgentShareChoice::denied);
        report("unshared " + recording.id.string());
    }
}

// Shares a project again and publishes, then makes it private, as its choice on the page Agent 接入 does, and publishes
// that. The project is the one with most recordings, or one made of the newest six where there is none: in a library
// of many hours, a large withdrawal.
[[noreturn]] void makeProjectPrivate(const Path& root, const Path& scratch) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const AgentShareLibrary sharing(*library);
    shareEverything(sharing, true);
    AgentShareSync sync(library, sharedIn(scratch));
    const auto projects = sharing.projects();
    const auto largest = std::ranges::max_element(projects, {}, [](const LibraryProject& project) {
        return project.meetingCount + project.noteCount;
    });
    Uuid project;
    if (largest != projects.end() && largest->meetingCount + largest->noteCount > 0) {
        project = largest->id;
    } else {
        project = sharing.createProject("收回的项目");
        const auto items = library->items();
        for (std::size_t index = 0; index < std::min<std::size_t>(items.size(), 6); ++index)
            sharing.setRecordingProject(items[index].id, project);
    }
    sharing.setProjectShared(project, std::nullopt);
    sync.rebuild();
    awaitStoreLogEmptied(sharedIn(scratch));
    report(fmt::format("generation {}", generationIn(sharedIn(scratch))));
    const auto published = AgentShareSync::readableIn(sharedIn(scratch));
    for (const auto& [id, context] : sharing.contexts())
        if (context.projectID == project && published.contains(id))
            report("withdrawing " + id.string());
    sharing.setProjectShared(project, false);
    report("withdrew-project");
    sync.rebuild();
    report("published");
    for (;;)
        std::this_thread::sleep_for(1h);
}

// A launch whose first publication copies a long recording that the run before brought in, while a recording that
// the store of that run holds goes to the trash.
[[noreturn]] void withdrawEarly(const Path& root, const Path& scratch) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const AgentShareLibrary sharing(*library);
    const auto published = AgentShareSync::readableIn(sharedIn(scratch));
    const auto added = library->importAudio(soundOnce(scratch / "long.wav", test::tone(330, 20, {48000, 2})), "长录音");
    report("imported " + added.id.string());
    shareEverything(sharing, true);
    AgentShareSync sync(library, sharedIn(scratch));
    std::jthread publisher([&] {
        sync.rebuild();
        report("published");
    });
    std::mt19937 random{std::random_device{}()};
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 600)(random)));
    std::vector<Uuid> listed;
    for (const auto& item : library->items())
        if (published.contains(item.id))
            listed.push_back(item.id);
    if (!listed.empty()) {
        const auto& chosen = listed[std::uniform_int_distribution<std::size_t>(0, listed.size() - 1)(random)];
        report("trashing " + chosen.string());
        library->softDelete(chosen);
        report("trashed " + chosen.string());
    }
    publisher.join();
    for (;;)
        std::this_thread::sleep_for(1h);
}

// Shares a recording and publishes it, and then publishes again while, once that publication has read what it
// publishes, the recording is made 不共享 and another renamed, as changes in the window overtake a publication under
// way: it goes on, and is committed with what the 不共享 withdrew written down beside it, for the next to bring the rest.
[[noreturn]] void unshareOvertaking(const Path& root, const Path& scratch) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const AgentShareLibrary sharing(*library);
    shareEverything(sharing, true);
    const auto share = sharedIn(scratch);
    AgentShareSync sync(library, share);
    const Path source = soundOnce(scratch / "shared.wav", test::tone(550, 0.5));
    for (int number = 0;; ++number) {
        const LocalRecording recording = library->importAudio(source, "被超越 " + Uuid::random().string());
        report("imported " + recording.id.string());
        sync.rebuild();
        awaitStoreLogEmptied(share);
        report(fmt::format("generation {}", generationIn(share)));
        const auto renamed = library->items().back().id;
        library->faults().arm(PublicationFault::headingsRead, [&] {
            library->faults().disarm(PublicationFault::headingsRead);
            report("unsharing " + recording.id.string());
            sharing.setChoice(recording.id, AgentShareChoice::denied);
            report("unshared " + recording.id.string());
            library->rename(renamed, fmt::format("被超越后改名 {}", number));
        });
        sync.rebuild();
        report("published");
    }
}

// Removes the store, as a cleaner might, and has it built whole while recordings are renamed under the build, each
// rename a change that agents are to read: the build goes on and is committed, the renames since being for the next
// one. Under the first build and every other one after it, audio sharing is also turned off and on again, which a
// build cannot be committed beside: it is given up and begun again, until it gives up for good.
[[noreturn]] void rebuildGivenUp(const Path& root, const Path& scratch) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const AgentShareLibrary sharing(*library);
    shareEverything(sharing, true);
    const auto share = sharedIn(scratch);
    AgentShareSync sync(library, share);
    const Path source = soundOnce(scratch / "shared.wav", test::tone(550, 0.5));
    for (auto count = library->items().size(); count < 12; ++count)
        report("imported " + library->importAudio(source, "整体重建").id.string());
    const auto items = library->items();
    for (bool audioTurnedOff = true;; audioTurnedOff = !audioTurnedOff) {
        for (const auto* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(share / (std::string(AgentShareFormat::databaseName) + suffix));
        report("removed-store");
        std::jthread renaming([&](const std::stop_token& stop) {
            for (std::size_t number = 0; !stop.stop_requested(); ++number) {
                library->rename(items[number % items.size()].id, fmt::format("整体重建 {}", number));
                if (audioTurnedOff && number % 2 == 0) {
                    report("withdrawing-audio");
                    shareEverything(sharing, false);
                    shareEverything(sharing, true);
                }
            }
        });
        const auto built = outcomeOf([&] { return sync.rebuild(); });
        renaming.request_stop();
        renaming.join();
        report(built ? "published" : "given-up");
    }
}

int work(Activity activity, const Path& root, const std::string& argument, const NetworkRoute& route) {
    const test::TestEnvironment environment;
    switch (activity) {
    case Activity::record:
        record(root, Uuid::parse(argument).value());
    case Activity::import:
        import(root, argument);
    case Activity::transcribe:
        transcribe(root, argument, route);
    case Activity::erase:
        erase(root, argument);
    case Activity::publish:
        publish(root, argument);
    case Activity::eraseShared:
    case Activity::eraseSharedAtStep:
        eraseShared(root, argument);
    case Activity::withdrawEarly:
        withdrawEarly(root, argument);
    case Activity::unshare:
    case Activity::unshareAtStep:
        unshare(root, argument, /*settled=*/false);
    case Activity::unshareInTransaction:
    case Activity::unshareInEmptying:
        unshare(root, argument, /*settled=*/true);
    case Activity::privateProjectInTransaction:
        makeProjectPrivate(root, argument);
    case Activity::rebuildGivenUp:
        rebuildGivenUp(root, argument);
    case Activity::unshareOvertaking:
        unshareOvertaking(root, argument);
    case Activity::exportOver:
        exportOver(root, argument);
    }
    return 2;
}

// --- The proof.

struct Expectations {
    // Reported saved, and not since handed to an erasure.
    std::set<Uuid> saved;
    // Handed to an erasure whose end was not reported: either whole or gone.
    std::set<Uuid> erasing;
    // Of those, the shared ones that were not in the trash.
    std::set<Uuid> erasingShared;
    // Replacements of journals that a kill left unrenamed, now.
    std::size_t strayTemporaries = 0;
    // Every transcription begun, with the number of its chunks that were reported committed.
    std::map<Uuid, std::size_t> transcriptions;
    // What agents could read once the last round's launch had published, and the audio copies they read it through.
    std::set<Uuid> readable;
    std::map<Uuid, AudioMirror> audio;
    // What the round was taking back, which may have left agents' reach whether or not its commit came.
    std::set<Uuid> withdrawing;
    bool withdrawingAudio = false;
    // Being made 不共享 when the kill came.
    std::optional<Uuid> unsharing;
    // How the last round's erase of a shared recording or 不共享 ended, as the next launch found and told it.
    std::string ending;
    // The generation that agents read before the publication that the round kills inside.
    std::optional<std::int64_t> generationBefore;
    // Whether the store's log was lost after the kill: the store is then read at the generation that its file holds,
    // or, where the emptying of the log was cut short, as far as its pages of two generations let it, until the next
    // launch has published.
    bool logLost = false;
    // Whether the round removed the store: agents then read nothing of it until a publication brings it back.
    bool storeRemoved = false;
};

struct Round {
    int number = 0;
    Activity activity = Activity::record;
    Uuid capture = Uuid::random();
    double recorded = 0;
    // Of a round that ends at a step, and whether the step came before the kill did.
    std::optional<Step> step;
    bool stepSeen = false;
    // Of a round killed once the store's log grows: whether it grew, and whether the kill came before the commit.
    bool logGrew = false;
    std::optional<bool> beforeCommit;
    // What the store's log held when the kill came.
    std::uintmax_t logBytes = 0;
    // Of a round killed inside the emptying of the store's log: whether it began, whether the log still held
    // something when the kill came, and whether the log was then lost.
    bool emptyingBegun = false;
    bool logLeft = false;
    bool logLost = false;
    // Of a round that builds the store whole under renames: the builds that were given up before the kill.
    int givenUp = 0;
    // Of an export's round: where and when, the export's last step that the worker reported, whether the folder's
    // rename was seen or held before the kill, and whether the export's record said that it stood.
    Path exportFolder;
    ExportPlace exportPlace = ExportPlace::local;
    ExportInstant exportInstant = ExportInstant::any;
    std::string exportStep;
    bool renameSeen = false;
    bool exportStood = false;
    std::optional<std::string> heldWithoutExport;
};

void note(Expectations& expected, Round& round, const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (verb == "exporting" || verb == "exported" || verb == "put-back") {
        round.exportStep = verb;
        return;
    }
    if (verb == "recorded") {
        round.recorded = std::stod(value);
        return;
    }
    if (verb == "given-up") {
        ++round.givenUp;
        return;
    }
    if (verb == "removed-store") {
        expected.storeRemoved = true;
        return;
    }
    if (verb == "withdrawing-audio") {
        expected.withdrawingAudio = true;
        return;
    }
    if (verb == "generation") {
        expected.generationBefore = std::stoll(value);
        return;
    }
    if (verb == "committed") {
        const auto [job, count] = std::pair(value.substr(0, value.find(' ')), value.substr(value.find(' ') + 1));
        expected.transcriptions[Uuid::parse(job).value()] = std::stoul(count);
        return;
    }
    const auto id = Uuid::parse(value);
    if (!id)
        return;
    if (verb == "imported") {
        expected.saved.insert(*id);
    } else if (verb == "transcribing") {
        expected.transcriptions.try_emplace(*id, 0);
    } else if (verb == "trashing" || verb == "withdrawing") {
        expected.withdrawing.insert(*id);
    } else if (verb == "unsharing") {
        expected.withdrawing.insert(*id);
        expected.unsharing = *id;
    } else if (verb == "unshared") {
        expected.unsharing.reset();
    } else if (verb == "erasing" || verb == "erasing-shared") {
        expected.saved.erase(*id);
        expected.erasing.insert(*id);
        if (verb == "erasing-shared") {
            expected.erasingShared.insert(*id);
            expected.withdrawing.insert(*id);
        }
    } else if (verb == "erased") {
        expected.erasing.erase(*id);
        expected.erasingShared.erase(*id);
    }
}

std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(output.substr(start, end - start));
    return result;
}

void checkDatabase(const LocalLibrary& library, int round) {
    const auto rows = library.database().read([](SQLiteDatabase& db) { return db.rows("PRAGMA integrity_check"); });
    if (rows.size() != 1 || rows.front().get<std::string>("integrity_check") != "ok")
        fail(round, "the database fails its integrity check");
}

std::map<Uuid, LocalRecording> checkedRecordings(LocalLibrary& library, int round) {
    library.items();
    library.items(true);
    if (!test::waitUntil([&] { return library.fileChecks().isIdle(); }))
        fail(round, "the file checks never ended");
    std::map<Uuid, LocalRecording> result;
    for (const bool deleted : {false, true})
        for (auto& item : library.items(deleted)) {
            if (item.availability != AudioAvailability::available || !item.metadata)
                fail(round, fmt::format("{} has audio that is {}", item.id.string(), rawValue(item.availability)));
            result.emplace(item.id, std::move(item));
        }
    return result;
}

void checkAudioFolder(const LocalLibrary& library, const std::map<Uuid, LocalRecording>& recordings, int round) {
    const auto files = listFolder(FileDescriptor::open(library.root() / rawValue(LibraryFolder::Audio),
                                                       O_RDONLY | O_DIRECTORY));
    for (const std::string& file : files) {
        const auto id = Uuid::parse(file.substr(0, file.find('.')));
        if (!id || !recordings.contains(*id))
            fail(round, "the audio folder holds " + file + ", which no recording owns");
    }
}

std::set<Uuid> allowedRecordings(const LocalLibrary& library, bool audio) {
    const AgentShareLibrary sharing(library);
    const auto settings = sharing.settings();
    std::set<Uuid> allowed;
    if (settings.enabled && (settings.shareAudio || !audio))
        for (const auto& row : sharing.sharedRows(settings))
            allowed.insert(row.get<Uuid>("id"));
    return allowed;
}

// No audio copy, nor clip, of a recording whose audio the library does not let out.
void checkMirrors(const LocalLibrary& library, const Path& directory, int round) {
    const Path mirrors = directory / "AgentAudio";
    if (!std::filesystem::exists(mirrors))
        return;
    const auto allowed = allowedRecordings(library, /*audio=*/true);
    for (const auto& entry : std::filesystem::directory_iterator(mirrors)) {
        const auto name = entry.path().filename().string();
        if (audioNames::isLive(name) || name.starts_with('.'))
            continue;
        if (const auto owner = audioNames::owner(name); !owner || !allowed.contains(*owner))
            fail(round, "agents can read the audio copy " + name + ", which is no longer shared");
    }
}

// What agents can read of the store in `directory`: nothing where it cannot be read, as orvane-mcp then refuses it.
std::set<Uuid> readableIn(const Path& directory) {
    return outcomeOf([&] { return AgentShareSync::readableIn(directory); }).value_or(std::set<Uuid>());
}

// Whatever the kill interrupted, agents read one whole generation, or none, and nothing that the library no longer
// lets out. Where the store lost its log after a kill inside the emptying of it, its file may hold pages of two
// generations, which SQLite may find damaged: agents then read nothing of it.
void checkWithinRights(const LocalLibrary& library, const Path& directory, int round, bool logLost = false) {
    using enum AgentShareStatus::State;
    const auto status = AgentShareReader(directory).status();
    const bool missing = !std::filesystem::exists(directory / AgentShareFormat::databaseName);
    const bool damaged = logLost && status.state == unavailable && status.reason == "共享库无法读取或已损坏";
    if (!isOneOf(status.state, ready, disabled, notConfigured) && !(status.state == unavailable && missing) &&
        !damaged)
        fail(round, "the share store cannot be read: " + status.description());
    const auto readable = readableIn(directory);
    const auto allowed = allowedRecordings(library, /*audio=*/false);
    for (const Uuid& id : readable)
        if (!allowed.contains(id))
            fail(round, "agents can read " + id.string() + ", which the library no longer shares");
    if (status.state == ready && !AgentShareSync::publishedWithinRights(library, directory))
        fail(round, "agents can read more of the store than the library allows");
    checkMirrors(library, directory, round);
}

// A take-back, whenever the kill came, took only what it withdrew out of agents' reach: the rest of what they read stays
// readable, through the same audio copies.
void checkOthersReadable(const LocalLibrary& library, const Path& directory, const Expectations& expected, int round) {
    const auto allowed = allowedRecordings(library, /*audio=*/false);
    const auto readable = AgentShareSync::readableIn(directory);
    const auto audio = outcomeOf([&] { return AgentShareReader(directory).audioIndex(); })
                           .value_or(std::map<Uuid, AudioMirror>());
    const auto audible = allowedRecordings(library, /*audio=*/true);
    for (const Uuid& id : expected.readable) {
        if (!allowed.contains(id) || expected.withdrawing.contains(id))
            continue;
        if (!readable.contains(id))
            fail(round, "agents lost " + id.string() + ", which was not taken back");
        if (!expected.withdrawingAudio && expected.audio.contains(id) && audible.contains(id) &&
            (!audio.contains(id) || !std::filesystem::exists(directory / "AgentAudio" / audio.at(id).name)))
            fail(round, "agents lost the audio copy of " + id.string() + ", which was not taken back");
    }
}

// The launch makes 不共享 what an erase cut short has kept shared once sharing follows the library, as the application
// does: at its commit agents read no more than the library shares. Gives the kept recordings as the launch names them.
std::vector<KeptRecording> unshareKept(const std::shared_ptr<LocalLibrary>& library, const Path& directory,
                                       int round) {
    const AgentShareSync publisher(library, directory);
    const auto watching = library->database().observe({"recordings"}, [&](SQLiteDatabase&) {
        if (!AgentShareSync::publishedWithinRights(*library, directory))
            fail(round, "the commit that makes a kept recording 不共享 leaves agents reading it");
    });
    return library->unshareKeptErasures();
}

// Before the next launch agents read no more than allowed, and all the rest that they read; once it has published,
// everything that is. Gives the recordings that the launch names as kept by an erase cut short.
// A 不共享 that a kill cut short once agents had lost the recording, before its commit, is named by the launch, before
// anything else is taken back; one whose commit came is not.
void checkUndoneTakeBack(const LocalLibrary& library, const Path& directory, Expectations& expected, int round) {
    const bool lost = expected.unsharing && !readableIn(directory).contains(*expected.unsharing);
    const auto undone = AgentShareSync::undoneTakeBack(library, directory);
    if (!expected.unsharing)
        return;
    const auto& id = *expected.unsharing;
    const auto title = library.database().read(
        [&](SQLiteDatabase& db) { return db.value<std::string>("SELECT title FROM recordings WHERE id=?", {id}); });
    const bool named = undone && title && std::ranges::find(undone->titles, *title) != undone->titles.end();
    const bool shared = allowedRecordings(library, /*audio=*/false).contains(id);
    expected.ending = !shared ? "committed" : named ? "told as undone" : lost ? "undone untold" : "before agents lost it";
    if (lost && shared && !named)
        fail(round, "the launch says nothing of the 不共享 of " + id.string() + ", which agents lost and the library "
                    "still shares");
    if (!shared && named)
        fail(round, "the launch names the 不共享 of " + id.string() + " as undone, which its commit made");
}

// orvane-mcp, started as an agent starts it, serves each of `ids` exactly when `served` holds it.
void checkAgentsServed(const Path& directory, const std::set<Uuid>& ids, const std::set<Uuid>& served,
                       std::string_view when, int round) {
    const Path home = directory.parent_path().parent_path().parent_path();
    for (const Uuid& id : ids) {
        ChildProcess agent({mcpProgram().string(), "get", id.string()}, {.environment = {{"HOME", home.string()}},
                                                                         .inheritEnvironment = false,
                                                                         .pipeOutput = true,
                                                                         .errorFile = home / "agent.log"});
        agent.readOutput();
        if ((agent.wait() == 0) != served.contains(id))
            fail(round, fmt::format("{} orvane-mcp {} {}", when, served.contains(id) ? "refuses" : "serves",
                                    id.string()));
    }
}

std::vector<KeptRecording> checkShare(const std::shared_ptr<LocalLibrary>& library, const Path& directory,
                                      Expectations& expected, int round) {
    const auto taken = expected.withdrawing;
    const bool logLost = std::exchange(expected.logLost, false);
    checkAgentsServed(directory, taken, readableIn(directory), "before the launch,", round);
    checkUndoneTakeBack(*library, directory, expected, round);
    expected.unsharing.reset();
    for (const auto& entry : std::filesystem::exists(directory) ? std::filesystem::directory_iterator(directory)
                                                                 : std::filesystem::directory_iterator())
        if (entry.path().filename().string().starts_with(std::string(AgentShareFormat::takeBackName) + "."))
            fail(round, "the launch left " + entry.path().filename().string());
    checkWithinRights(*library, directory, round, logLost);
    if (!logLost && !std::exchange(expected.storeRemoved, false))
        checkOthersReadable(*library, directory, expected, round);
    expected.withdrawing.clear();
    expected.withdrawingAudio = false;
    auto kept = unshareKept(library, directory, round);
    // That commit publishes nothing: a store that lost its log is still as the kill and the loss left it.
    checkWithinRights(*library, directory, round, logLost);
    if (!AgentShareLibrary(*library).settings().enabled) {
        checkAgentsServed(directory, taken, {}, "with sharing off,", round);
        expected.readable.clear();
        expected.audio.clear();
        return kept;
    }
    AgentShareSync(library, directory).rebuild();
    checkAgentsServed(directory, taken, allowedRecordings(*library, /*audio=*/false), "after the launch's publication,",
                      round);
    if (const auto status = AgentShareReader(directory).status(); status.state != AgentShareStatus::State::ready)
        fail(round, "the share store cannot be read after a publication: " + status.description());
    if (AgentShareSync::readableIn(directory) != allowedRecordings(*library, /*audio=*/false))
        fail(round, "the publication after the launch does not hold every shared recording");
    checkWithinRights(*library, directory, round);
    expected.readable = AgentShareSync::readableIn(directory);
    expected.audio = AgentShareReader(directory).audioIndex();
    const Path mirrors = directory / "AgentAudio";
    if (!AgentShareLibrary(*library).settings().shareAudio && std::filesystem::exists(mirrors) &&
        !std::filesystem::is_empty(mirrors))
        fail(round, "audio that is no longer shared is still mirrored");
    return kept;
}

// A shared recording that an erase cut short and kept is either as it was and not named, as after a kill before the erase
// began, or 不共享 and named so by the launch.
void checkKeptShared(const LocalLibrary& library, const std::vector<KeptRecording>& kept,
                     const std::set<Uuid>& erasingShared, const std::map<Uuid, LocalRecording>& recordings,
                     Expectations& expected, int round) {
    const auto contexts = AgentShareLibrary(library).contexts();
    for (const auto& recording : kept)
        if (recording.unshareOwed)
            fail(round, "the launch left “" + recording.title + "”, which an erase cut short kept, still to be made 不共享");
    for (const Uuid& id : erasingShared) {
        const auto found = recordings.find(id);
        expected.ending = "erased";
        if (found == recordings.end())
            continue;
        const auto namedAs = [&](bool unshared) {
            return std::ranges::any_of(kept, [&](const KeptRecording& recording) {
                return recording.unshared == unshared && recording.title == found->second.title;
            });
        };
        const auto choice = contexts.at(id).choice;
        expected.ending = choice == AgentShareChoice::denied ? "kept 不共享 and told" : "kept shared, untold";
        if (choice == AgentShareChoice::denied && !namedAs(true))
            fail(round, "the erase of " + id.string() + " left it 不共享, and the launch does not say so");
        if (choice != AgentShareChoice::denied && namedAs(true))
            fail(round, "the launch names " + id.string() + " as no longer shared, which it is");
        if (choice != AgentShareChoice::denied && namedAs(false))
            fail(round, "the launch names " + id.string() + " as kept by an erase, and leaves it shared");
    }
}

// The next launch settles the transcriptions that lost their process: they stay interrupted, with their text, until the
// user asks for more.
void checkTranscriptions(const std::shared_ptr<LocalLibrary>& library, const Expectations& expected, int round) {
    PostTranscriptionStore store(
        library, std::make_shared<ProviderSettingsStore>(*library, std::make_shared<test::MemoryCredentialStore>()));
    store.recover();
    for (const auto& [id, committed] : expected.transcriptions) {
        const auto job = store.snapshot(id);
        if (job.status == PostJobStatus::running)
            fail(round, "the transcription " + id.string() + " still runs");
        if (job.documents.size() < committed)
            fail(round, fmt::format("the transcription {} kept {} of its {} committed chunks", id.string(),
                                    job.documents.size(), committed));
    }
}

// After the next launch the user's file is in its place byte for byte, unless the export stood, and then the export
// is whole there; nothing else is beside it, and no record of the export is left.
void checkExport(const LocalLibrary& library, const Round& round) {
    const auto& out = round.exportFolder;
    const auto how = fmt::format("an export in a {} folder killed at {}{}, its last step reported {}{}",
                                 rawValue(round.exportPlace), rawValue(round.exportInstant),
                                 round.renameSeen ? "" : " (not seen)",
                                 round.exportStep.empty() ? "none" : round.exportStep,
                                 round.exportStood ? ", written down as standing" : "");
    if (const auto& kept = library.recoveryReport().keptExportFiles; !kept.empty())
        fail(round.number, fmt::format("after {}, the launch keeps the user's file as {}", how, kept.front().path.native()));
    if (const auto records = library.paths().names(LibraryFolder::ExportLocks); !records.empty())
        fail(round.number, fmt::format("after {}, its record stays: {}", how, fmt::join(records, ", ")));
    const auto names = listFolder(FileDescriptor::open(out, O_RDONLY));
    if (names != std::vector<std::string>{usersFileName})
        fail(round.number, fmt::format("after {}, the folder holds {}", how, fmt::join(names, ", ")));
    const auto held = readFile(out / usersFileName);
    if (round.heldWithoutExport && held != *round.heldWithoutExport)
        fail(round.number, fmt::format("after {}, the launch changed the file in its place", how));
    if (held == usersFile)
        return;
    // An export that had ended, or that was written down as standing, is there whole.
    const bool mayHoldExport = round.exportStood || round.heldWithoutExport || round.exportStep == "exported";
    if (mayHoldExport && held == readFile(library.paths().root().parent_path() / "exported.wav"))
        return;
    fail(round.number, fmt::format("after {}, the user's file is lost: its place holds {} bytes", how, held.size()));
}

void checkRound(const Path& root, const Path& share, Expectations& expected, const Round& round) {
    const auto library = std::make_shared<LocalLibrary>(root);
    if (round.activity == Activity::exportOver)
        checkExport(*library, round);
    if (library->recoveryReport().unresolved)
        fail(round.number, fmt::format("{} interrupted imports stay unresolved in {}",
                                       library->recoveryReport().unresolved, root.string()));
    CaptureLibrary captures(library);
    const auto recovery = recoverCaptures(captures);
    if (recovery.unresolved)
        fail(round.number, fmt::format("{} archives could not be recovered", recovery.unresolved));
    auto left = test::archiveFilesOf(*library);
    // A kill between writing a journal's replacement and renaming it leaves the replacement, which nothing reads.
    expected.strayTemporaries = std::erase_if(left, [](const std::string& file) {
        return file.find("/.tmp-") != std::string::npos;
    });
    if (!left.empty())
        fail(round.number, fmt::format("the recovery left {} in {} ({} recovered)", fmt::join(left, ", "),
                                       root.string(), recovery.recovered));
    checkDatabase(*library, round.number);
    checkTranscriptions(library, expected, round.number);
    const auto keptByErasures = checkShare(library, share, expected, round.number);

    const auto recordings = checkedRecordings(*library, round.number);
    checkAudioFolder(*library, recordings, round.number);
    for (const Uuid& id : expected.saved)
        if (!recordings.contains(id))
            fail(round.number, "the saved recording " + id.string() + " is gone");
    checkKeptShared(*library, keptByErasures, std::exchange(expected.erasingShared, {}), recordings, expected,
                    round.number);
    for (const Uuid& id : std::exchange(expected.erasing, {}))
        if (recordings.contains(id))
            expected.saved.insert(id);

    if (round.activity == Activity::record) {
        const auto capture = recordings.find(round.capture);
        const double kept = capture == recordings.end() ? 0 : capture->second.metadata->duration();
        if (kept < round.recorded - tolerableCaptureLoss)
            fail(round.number, fmt::format("a capture of {:.1f} s kept only {:.1f} s", round.recorded, kept));
        if (capture != recordings.end())
            expected.saved.insert(round.capture);
    }
}

// Where the step shows itself: a deleted lease shows as its placing does.
test::StepSign signOf(Step step, const Path& root, const Path& share) {
    return test::signOf(step == Step::leaseDeleted ? test::ShareStep::leasePlaced
                                                   : fromRawValue<test::ShareStep>(rawValue(step)).value(),
                        root, share);
}

// What the user may do to the quarantine of an erase cut short: delete its lease.
void deleteLeases(const Path& root) {
    for (const auto& folder : std::filesystem::directory_iterator(root / "Quarantine"))
        std::filesystem::remove(folder.path() / ".lock");
}

bool endsAtStep(Activity activity) {
    return activity == Activity::eraseSharedAtStep || activity == Activity::unshareAtStep;
}

bool endsInTransaction(Activity activity) {
    return activity == Activity::unshareInTransaction || activity == Activity::privateProjectInTransaction ||
           activity == Activity::unshareOvertaking;
}

// A withdrawal written beside the store, and then the first write of the store's log: that of the publication that
// follows, inside its transaction, since the worker waits for the log before it to be emptied first.
test::StepSign storeLogGrowing(const Path& share) {
    const auto named = [](std::string name) { return [name](std::string_view seen) { return seen == name; }; };
    return {share,
            {{IN_MOVED_TO, named(AgentShareFormat::withdrawalName)},
             {IN_MODIFY, named(std::string(AgentShareFormat::databaseName) + "-wal")}}};
}

// A withdrawal written beside the store, and then the first write of the store file itself: in WAL mode only the
// emptying of the log writes it, here that of the publication that follows the withdrawal.
test::StepSign storeFileWritten(const Path& share) {
    const auto named = [](std::string name) { return [name](std::string_view seen) { return seen == name; }; };
    return {share,
            {{IN_MOVED_TO, named(AgentShareFormat::withdrawalName)},
             {IN_MODIFY, named(AgentShareFormat::databaseName)}}};
}

// Each in turn, round after round of the activity.
Step stepOf(Activity activity, int number) {
    const auto steps = activity == Activity::eraseSharedAtStep
                           ? std::vector{Step::quarantineMade, Step::leasePlaced, Step::leaseDeleted}
                           : std::vector{Step::takeBackNoting, Step::takeBackNoted, Step::withdrawalWritten,
                                         Step::audioWithdrawn};
    return steps[std::size_t(number) / std::size(allCases<Activity>()) % steps.size()];
}

// The folders of the export's rounds: one beside the library, one on a mount.
struct ExportFolders {
    const test::FailingDisk& disk;
    Path local;
    Path remote;
};

// Each place with each instant in turn, round after round of the activity, so that a few rounds already reach every
// instant and every place; a folder on the library's disk holds nothing, and is killed after the rename instead.
void planExport(Round& round, const ExportFolders& folders) {
    const auto turn = std::size_t(round.number) / std::size(allCases<Activity>());
    const auto instants = std::size(allCases<ExportInstant>());
    round.exportInstant = ExportInstant(turn % instants);
    round.exportPlace = ExportPlace((turn + turn / instants) % std::size(allCases<ExportPlace>()));
    if (round.exportPlace == ExportPlace::local && round.exportInstant == ExportInstant::heldRename)
        round.exportInstant = ExportInstant::afterRename;
    round.exportFolder = round.exportPlace == ExportPlace::local ? folders.local : folders.remote;
    folders.disk.refuse(round.exportPlace == ExportPlace::notSwapping ? "exchange" : "");
    std::filesystem::create_directories(round.exportFolder);
    putUsersFileBack(round.exportFolder);
}

// Whether the export's record in the library says that it stood when the kill came.
bool exportStood(const Path& root) {
    for (const auto& record : std::filesystem::directory_iterator(root / "ExportLocks"))
        if (readFile(record.path()).contains("\ndelivered\n"))
            return true;
    return false;
}

// Where no export was under way, as it had not begun or had ended, what the user's file's place held.
std::optional<std::string> heldWithoutExport(const Path& root, const Path& out) {
    if (!std::filesystem::is_empty(root / "ExportLocks"))
        return std::nullopt;
    return readFile(out / usersFileName);
}

Round runRound(int number, const Path& self, const Path& root, const Path& scratch, const NetworkRoute& provider,
               std::mt19937& random, Expectations& expected, bool heavy, const ExportFolders& exports) {
    Round round{number, Activity(number % std::size(allCases<Activity>()))};
    if (round.activity == Activity::exportOver)
        planExport(round, exports);
    const std::string argument = round.activity == Activity::record      ? round.capture.string()
                                 : round.activity == Activity::publish   ? (sharedIn(scratch)).string()
                                 : round.activity == Activity::exportOver ? round.exportFolder.string()
                                                                         : scratch.string();
    // A launch publishes only after the library has opened, which takes longer the more it holds.
    const int latest = round.activity == Activity::withdrawEarly ? 4000 : 2500;
    std::optional<test::StepWatch> watch;
    if (endsAtStep(round.activity)) {
        round.step = stepOf(round.activity, number);
        watch.emplace(signOf(*round.step, root, sharedIn(scratch)));
    }
    if (endsInTransaction(round.activity))
        watch.emplace(storeLogGrowing(sharedIn(scratch)));
    if (round.activity == Activity::unshareInEmptying)
        watch.emplace(storeFileWritten(sharedIn(scratch)));
    const bool holdsRename = round.activity == Activity::exportOver && round.exportInstant == ExportInstant::heldRename;
    if (round.activity == Activity::exportOver && round.exportInstant == ExportInstant::afterRename)
        watch.emplace(test::StepSign{
            round.exportFolder, {{IN_MOVED_TO, [](std::string_view name) { return name == usersFileName; }}}});
    if (holdsRename)
        exports.disk.holdCallsOn(round.exportFolder, "rename");
    ChildProcess worker({self.string(), "--work", std::string(rawValue(round.activity)), root.string(), argument,
                         provider.connectTo.value(), provider.caFile->string()},
                        {.pipeOutput = true, .errorFile = scratch / "worker.log"});
    if (holdsRename) {
        round.renameSeen = test::waitUntil([&] { return exports.disk.heldCalls() > 0; });
    } else if (round.activity == Activity::exportOver && watch) {
        // At once in half the rounds, else up to two milliseconds later, as the export settles its folder.
        round.renameSeen = watch->await(20s);
        if (std::bernoulli_distribution(0.5)(random))
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(1, 2000)(random)));
    } else if (round.activity == Activity::exportOver) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(100, 1500)(random)));
        round.renameSeen = true;
    } else if (watch && round.activity == Activity::unshareInEmptying) {
        round.emptyingBegun = watch->await(heavy ? 120s : 20s);
        // At once in half the rounds, else a little later, as the emptying goes on or once it has ended.
        if (std::bernoulli_distribution(0.5)(random))
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution(1, heavy ? 50'000 : 2'000)(random)));
    } else if (watch && endsInTransaction(round.activity)) {
        // Long enough for a publication beside many hours to begin writing.
        round.logGrew = watch->await(heavy ? 120s : 20s);
        // At once in half the rounds, else further into the transaction, which beside many hours writes for longer,
        // or after its commit. Beside many hours the log of a project made private first grows in the merge of the
        // search indexes that such a withdrawal makes, once it fills the store's cache: a kill at once lands there.
        // A publication that a 不共享 overtook goes on to copy audio before its commit, which a kill is to reach too.
        const int furthest = heavy ? 1'500'000 : round.activity == Activity::unshareOvertaking ? 300'000 : 20'000;
        if (std::bernoulli_distribution(0.5)(random))
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution(1, furthest)(random)));
    } else if (watch) {
        // Long enough for a worker to open the library and begin, on a busy machine too.
        round.stepSeen = watch->await(20s);
        // At once in half the rounds, else up to two milliseconds later, when the next step may have been taken.
        if (std::bernoulli_distribution(0.5)(random))
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(1, 2000)(random)));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(100, latest)(random)));
    }
    if (round.logGrew) {
        std::error_code missing;
        round.logBytes =
            std::filesystem::file_size(sharedIn(scratch) / (std::string(AgentShareFormat::databaseName) + "-wal"), missing);
    }
    worker.signal(SIGKILL);
    // What the kernel has handed to the mount holds the process until it is answered.
    if (holdsRename)
        exports.disk.letCallsGo();
    worker.wait();
    if (round.activity == Activity::exportOver) {
        round.exportStood = exportStood(root);
        round.heldWithoutExport = heldWithoutExport(root, round.exportFolder);
    }
    if (round.activity == Activity::unshareInEmptying) {
        const auto log = sharedIn(scratch) / (std::string(AgentShareFormat::databaseName) + "-wal");
        std::error_code missing;
        round.logLeft = std::filesystem::file_size(log, missing) > 0 && !missing;
        // In half the rounds the log is then lost, as to a cleaner.
        if (std::bernoulli_distribution(0.5)(random)) {
            round.logLost = expected.logLost = true;
            for (const auto* suffix : {"-wal", "-shm"})
                std::filesystem::remove(sharedIn(scratch) / (std::string(AgentShareFormat::databaseName) + suffix));
        }
    }
    expected.generationBefore.reset();
    for (const std::string& line : lines(worker.readOutput()))
        note(expected, round, line);
    if (round.logGrew && expected.generationBefore)
        round.beforeCommit = generationIn(sharedIn(scratch)) == *expected.generationBefore;
    if (round.step == Step::leaseDeleted)
        deleteLeases(root);
    return round;
}

std::size_t committedChunks(const Expectations& expected) {
    std::size_t sum = 0;
    for (const auto& [id, committed] : expected.transcriptions)
        sum += committed;
    return sum;
}

// What the provider has been asked, once the requests of a killed worker have ended.
int requestsSettled(const test::TranscriptionService& provider, int round) {
    if (!test::waitUntil([&] { return provider.server().openConnectionCount() == 0; }))
        fail(round, "a request to the provider never ended");
    return provider.server().connectionCount();
}

// Half an hour for each recording, all of it shared, and published once.
void fillLibrary(const Path& root, const Path& home, int hours, Expectations& expected) {
    const auto library = std::make_shared<LocalLibrary>(root);
    const Path sound = test::writeSound(home / "filling.wav", test::tone(440, 2));
    test::fillTranscribed(*library, sound, hours * 2);
    AgentShareSync(library, sharedIn(home)).rebuild();
    expected.readable = AgentShareSync::readableIn(sharedIn(home));
    for (const auto& item : library->items())
        expected.saved.insert(item.id);
    std::cout << fmt::format("{} transcribed hours shared, {:.1f} MB of share store\n", hours,
                             double(std::filesystem::file_size(sharedIn(home) / AgentShareFormat::databaseName)) / 1e6)
              << std::flush;
}

int prove(const Path& self, int rounds, unsigned seed, int hours) {
    const test::TestEnvironment environment;
    const test::TranscriptionService provider;
    const TemporaryFolder home;
    const Path root = home / "Orvane";
    LocalLibrary{root};
    const test::FailingDisk disk{home / "remote"};
    const ExportFolders exports{disk, home / "out", disk.mount() / "out"};
    std::mt19937 random(seed);
    Expectations expected;
    if (hours > 0)
        fillLibrary(root, home.path(), hours, expected);
    std::map<Activity, int> counts;
    // By the step that a round ended at, how the next launch found the erase or the 不共享.
    std::map<std::string, std::map<std::string, int>> endings;
    // By the activity of a round killed once the store's log grew, where the kill came.
    std::map<std::string, std::map<std::string, int>> transactions;
    std::map<std::string, std::vector<std::string>> logsAtKills;
    // Of the rounds killed inside the emptying of the store's log, by where the kill came and whether the log was lost.
    std::map<std::string, int> emptyings;
    int givenUp = 0;
    // Of the export's rounds, by place, instant and the last step that the worker reported.
    std::map<std::string, std::map<std::string, int>> exportKills;
    for (int number = 1; number <= rounds; ++number) {
        expected.ending.clear();
        const Round round =
            runRound(number, self, root, home.path(), provider.server().route(), random, expected, hours > 0, exports);
        const int asked = requestsSettled(provider, number);
        checkRound(root, sharedIn(home.path()), expected, round);
        if (requestsSettled(provider, number) != asked)
            fail(number, "the provider was sent a request that nobody asked for");
        ++counts[round.activity];
        givenUp += round.givenUp;
        if (round.step)
            ++endings[std::string(rawValue(*round.step)) + (round.stepSeen ? "" : " (not seen)")]
                     [expected.ending.empty() ? "not begun" : expected.ending];
        if (endsInTransaction(round.activity))
            ++transactions[std::string(rawValue(round.activity))]
                          [!round.logGrew             ? "before the log grew"
                           : !round.beforeCommit      ? "with no generation told"
                           : *round.beforeCommit      ? "inside the transaction"
                                                      : "after the commit"];
        if (round.activity == Activity::unshareInEmptying)
            ++emptyings[fmt::format("{}, the log {}",
                                    !round.emptyingBegun ? "before the emptying began"
                                    : round.logLeft      ? "inside the emptying"
                                                         : "after the emptying",
                                    round.logLost ? "lost" : "kept")];
        if (round.activity == Activity::exportOver)
            ++exportKills[fmt::format("{} folder, {}{}", rawValue(round.exportPlace), rawValue(round.exportInstant),
                                      round.renameSeen ? "" : " (not seen)")]
                         [(round.exportStep.empty() ? "before it began" : "after " + round.exportStep) +
                          (round.exportStood ? ", standing" : "")];
        if (round.logGrew)
            logsAtKills[std::string(rawValue(round.activity))].push_back(
                fmt::format("{:.1f}", double(round.logBytes) / 1e6));
    }
    std::cout << fmt::format("{} kills held (seed {}): {} while recording, {} while importing, {} while transcribing, "
                             "{} while erasing, {} while publishing, {} while erasing shared recordings, {} while publishing for the first "
                             "time in a run, {} while making recordings 不共享, {} at a step of erasing a shared recording, {} at a step "
                             "of making one 不共享, {} while publishing a 不共享 and {} while publishing a project "
                             "made private once the store's log grew, {} while building the store whole as builds "
                             "were given up ({} given up before their kills), {} while publishing as a 不共享 overtook "
                             "the publication; {} recordings stand, {} transcriptions were "
                             "begun and {} chunks committed, {} requests reached the provider, {} unrenamed journal "
                             "replacements are left\n",
                             rounds, seed, counts[Activity::record], counts[Activity::import],
                             counts[Activity::transcribe], counts[Activity::erase], counts[Activity::publish],
                             counts[Activity::eraseShared], counts[Activity::withdrawEarly], counts[Activity::unshare],
                             counts[Activity::eraseSharedAtStep], counts[Activity::unshareAtStep],
                             counts[Activity::unshareInTransaction], counts[Activity::privateProjectInTransaction],
                             counts[Activity::rebuildGivenUp], givenUp, counts[Activity::unshareOvertaking],
                             expected.saved.size(), expected.transcriptions.size(), committedChunks(expected),
                             provider.server().connectionCount(), expected.strayTemporaries);
    for (const auto& [step, found] : endings)
        std::cout << fmt::format("killed at {}: {}\n", step, fmt::join(found, ", "));
    if (!emptyings.empty())
        std::cout << fmt::format("killed in the emptying of the store's log after a 不共享: {}\n",
                                 fmt::join(emptyings, ", "));
    for (const auto& [way, found] : exportKills)
        std::cout << fmt::format("exports killed in a {}: {}\n", way, fmt::join(found, ", "));
    for (const auto& [activity, found] : transactions)
        std::cout << fmt::format("killed in the publication of {}: {}; the store's log held {} MB\n", activity,
                                 fmt::join(found, ", "), fmt::join(logsAtKills[activity], ", "));
    return 0;
}

} // namespace
} // namespace orvane::proof

int main(int argc, char** argv) {
    using namespace orvane;
    using namespace orvane::proof;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 6 && arguments[0] == "--work")
        return work(fromRawValue<Activity>(arguments[1]).value(), arguments[2], arguments[3],
                    {arguments[4], Path(arguments[5])});
    int hours = 0;
    if (arguments.size() > 1 && arguments[0] == "--hours") {
        hours = std::stoi(arguments[1]);
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    const int rounds = arguments.empty() ? 250 : std::stoi(arguments[0]);
    const unsigned seed = arguments.size() > 1 ? unsigned(std::stoul(arguments[1])) : std::random_device{}();
    return prove(std::filesystem::read_symlink("/proc/self/exe"), rounds, seed, hours);
}
