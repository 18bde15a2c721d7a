#include "agent_share/store/AgentShareWriter.h"
#include "app/AppState.h"
#include "app/MainExecutor.h"
#include "app/updates/DirectUpdater.h"
#include "local/library/AudioFileChecks.h"
#include "local/library/LocalLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "support/local/TestTranscripts.h"
#include "support/local/TranscribedLibrary.h"
#include "ui/kit/Theme.h"
#include "ui/shell/Application.h"
#include "ui/transcript/TranscriptList.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using namespace orvane;

namespace {

constexpr int recordingCount = 5000;
constexpr double threeFramesMilliseconds = 50;
constexpr auto untilUsable = "--until-usable";
constexpr auto searchOnly = "--search";
constexpr std::string_view liveTranscripts = "--live";

void fillLibrary(const TemporaryFolder& folder, const Path& libraryFolder) {
    const Path sound = folder / "sound.wav";
    bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2", sound});
    LocalLibrary library(libraryFolder);
    for (int number = 0; number < recordingCount; ++number)
        library.importAudio(sound, fmt::format("{} {}", number % 2 ? "Weekly meeting" : "客户访谈", number));
}

// The program's window on one library, with its list read and drawn.
struct OpenWindow {
    explicit OpenWindow(const Path& libraryFolder)
        : state({.libraryFolder = libraryFolder,
                 .settingsFile = libraryFolder.parent_path() / "settings.json",
                 .executor = makeMainExecutor()}) {
        application.activate();
        while (state.activity.facts().libraryOpening)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        application.window().repaint();
    }

    // A build without updates; it outlives the state, as in the program.
    DirectUpdater updater{{.executor = makeMainExecutor()}};
    AppState state;
    Application application{state, updater};
};

void runLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The processor time that the main thread spends on `input` and on all that follows from it, painting included.
double mainThreadMilliseconds(const std::function<void()>& input) {
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
    };
    const double start = now();
    input();
    runLoop(200);
    return now() - start;
}

void measureInput(QWidget& window) {
    auto* list = window.findChild<QListView*>();
    double selection = 0;
    for (const auto key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Up, Qt::Key_Home})
        selection = std::max(selection, mainThreadMilliseconds([&] { QTest::keyClick(list, key); }));
    bench::reportLimit("Slowest selection among 5,000", selection, threeFramesMilliseconds, "ms");

    auto* field = window.findChild<QLineEdit*>("library-search");
    double keystroke = 0;
    for (const char key : std::string_view("ing 49\b\b\b\b\b\b"))
        keystroke = std::max(keystroke, mainThreadMilliseconds([&] { QTest::keyClick(field, key); }));
    bench::reportLimit("Slowest search keystroke among 5,000", keystroke, threeFramesMilliseconds, "ms");
}

// Two sentences a second, in chunks of a hundred.
Uuid addTranscribed(LocalLibrary& library, const TemporaryFolder& folder, int sentences) {
    constexpr int chunkSentences = 100;
    const Path sound = folder / fmt::format("{}.flac", sentences);
    if (!exists(sound))
        bench::runProgram(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", fmt::format("sine=r=8000:d={}", sentences / 2), sound});
    const Uuid id = library.importAudio(sound, "周会").id;
    std::vector<std::vector<test::TranscriptLine>> chunks(std::size_t(sentences / chunkSentences));
    for (int n = 0; n < sentences; ++n)
        chunks[std::size_t(n / chunkSentences)].push_back({fmt::format("第{}句，我们接着看下一项。", n), n / 2.0,
                                                           (n + 1) / 2.0, fmt::format("speaker_{}", n % 3 + 1)});
    test::publishChunks(library, id, chunks);
    return id;
}

void measureTranscript(const TemporaryFolder& folder) {
    const auto [shortID, longID] = [&] {
        LocalLibrary library(folder / "transcripts");
        return std::pair(addTranscribed(library, folder, 100), addTranscribed(library, folder, 10'000));
    }();
    OpenWindow open(folder / "transcripts");
    const auto opening = [&](Uuid id) {
        double best = INFINITY;
        for (int run = 0; run < 5; ++run) {
            open.state.browser.select(std::nullopt);
            runLoop(200);
            best = std::min(best, mainThreadMilliseconds([&] { open.state.browser.select(id); }));
        }
        return best / 1e3;
    };
    const double shortSeconds = opening(shortID);
    bench::reportRatio("Opening 10,000 sentences / 100", opening(longID), shortSeconds, 3);

    while (!open.state.playback.available() || !open.state.selectionAudio.waveform())
        runLoop(100);
    double following = 0;
    for (const double time : {10, 2500, 2501, 4990})
        following = std::max(following, mainThreadMilliseconds([&] { open.state.playback.seek(time); }));
    bench::reportLimit("Slowest move of the playhead in 10,000 sentences", following, threeFramesMilliseconds, "ms");

    double scrolling = 0;
    const auto areas = open.application.window().findChildren<QAbstractScrollArea*>();
    QScrollBar* bar = (*std::ranges::find_if(areas, [](auto* area) {
                          return dynamic_cast<TranscriptList*>(area);
                      }))->verticalScrollBar();
    for (const auto step : {QScrollBar::SliderToMinimum, QScrollBar::SliderPageStepAdd, QScrollBar::SliderToMaximum})
        scrolling = std::max(scrolling, mainThreadMilliseconds([&] { bar->triggerAction(step); }));
    bench::reportLimit("Slowest scroll in 10,000 sentences", scrolling, threeFramesMilliseconds, "ms");
}

double secondsToIndexInTheShell(const Path& store, const TemporaryFolder& folder) {
    const auto sql =
        bench::runProgram({"sqlite3", store, ".schema segments", ".schema docs"}) + fmt::format(R"(
        CREATE VIRTUAL TABLE docs_fts USING fts5(text, content='docs', content_rowid='id', tokenize='trigram');
        CREATE TABLE folded_docs(id INTEGER PRIMARY KEY, text TEXT NOT NULL);
        CREATE VIRTUAL TABLE folded_docs_fts USING fts5(text, content='folded_docs', content_rowid='id', tokenize='trigram');
        ATTACH '{}' AS published; BEGIN;
        INSERT INTO segments SELECT * FROM published.segments; INSERT INTO docs SELECT * FROM published.docs;
        INSERT INTO main.folded_docs SELECT * FROM published.folded_docs;
        INSERT INTO main.docs_fts(docs_fts) VALUES('rebuild');
        INSERT INTO main.folded_docs_fts(folded_docs_fts) VALUES('rebuild'); COMMIT;)",
                                                                                                store.string());
    return bench::fastest(2, [&] { bench::runProgram({"sqlite3", folder / Uuid::random().string(), sql}); });
}

void measureSharing(const TemporaryFolder& folder) {
    {
        LocalLibrary library(folder / "shared");
        for (int number = 0; number < 1000; ++number)
            addTranscribed(library, folder, 300);
    }
    OpenWindow open(folder / "shared");
    AgentShareController& sharing = open.state.agentShare;
    while (!open.state.session.settled())
        runLoop(100);
    runLoop(1000);
    const auto before = sharing.lastSync();
    const double onMainThread = mainThreadMilliseconds([&] {
        sharing.update([](AgentShareSettings& settings) {
            settings.enabled = true;
            settings.scope = AgentShareScope::all;
        });
        while (sharing.lastSync() == before)
            runLoop(500);
    });
    bench::reportLimit("Main thread over a whole publication", onMainThread, threeFramesMilliseconds, "ms");
    const double ours = bench::fastest(2, [&] { sharing.sync()->rebuild(); });
    const Path store = sharing.sync()->directory() / AgentShareFormat::databaseName;
    if (bench::runProgram({"sqlite3", store, "SELECT count(*) FROM segments"}) != "300000\n")
        throw std::runtime_error("not every sentence was published");
    bench::reportRatio("Publishing 1,000 recordings of 300 sentences", ours, secondsToIndexInTheShell(store, folder),
                       2);
}

// What sqlite3 takes to read `sql` from `database` once, at best.
double secondsToRead(const Path& database, const std::string& sql) {
    return bench::fastest(3, [&] { bench::runProgram({"sqlite3", database, sql}); });
}

// The list's search beside a year of meetings, 2,400 half-hour transcribed recordings, each with a live transcript of
// as many final sentences where `live`: for a word that one of them says, for one that every one of them says and for
// one that none says, each from the keystroke until the list shows what was found, against sqlite3 reading the whole
// text of every post transcript once, and against it reading all that the search reads: that and the text of every
// final live sentence.
void measureSearch(const TemporaryFolder& folder, const Path& libraryFolder, bool live) {
    constexpr int recordings = 2400;
    if (!exists(libraryFolder)) {
        const Path sound = folder / "search.flac";
        bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});
        LocalLibrary library(libraryFolder);
        const auto filled = test::fillTranscribed(library, sound, recordings);
        if (live)
            test::addLiveTranscripts(library, filled.recordings);
    }
    const Path database = libraryFolder / "library.sqlite";
    const std::string postTexts = "SELECT sum(length(json_extract(result,'$.fullText'))) FROM post_chunks "
                                  "WHERE state='complete' AND json_valid(result);";
    // Each sentence that the benchmark stores has one version, so every row is the newest of its sentence.
    const std::string liveTexts =
        "SELECT sum(length(json_extract(CAST(payload AS TEXT),'$.text'))) FROM realtime_sentences;";
    // Before the window opens the library, which keeps other programs out of it.
    const double postReading = secondsToRead(database, postTexts);
    const double reading = secondsToRead(database, postTexts + liveTexts);
    fmt::print("sqlite3 reading the post transcripts' texts: {:.3f} s; with the live sentences' texts: {:.3f} s\n",
               postReading, reading);
    OpenWindow open(libraryFolder);
    // The store of the shared library is published first, so that its build is not measured beside the search.
    while (!open.state.session.settled() || !open.state.agentShare.lastSync())
        runLoop(100);
    LibraryBrowser& browser = open.state.browser;
    const auto searching = [&](const std::string& query, std::size_t hits) {
        return bench::fastest(3, [&] {
            browser.setQuery({});
            QCoreApplication::processEvents();
            browser.setQuery(query);
            while (!browser.found() || browser.found()->query != query)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (browser.visibleItems().size() != hits)
                throw std::runtime_error(fmt::format("{} found {} recordings", query, browser.visibleItems().size()));
        });
    };
    const std::pair<std::string, std::size_t> queries[] = {
        {test::wordOf(recordings / 2), 1}, {"预算评审", recordings}, {"没有人说的话", 0}};
    double slowest = 0;
    const double before = bench::memoryMegabytes();
    bench::resetPeakMemory();
    for (const auto& [query, hits] : queries) {
        const double seconds = searching(query, hits);
        fmt::print("Search beside 2,400 recordings for a word that {} of them say: {:.3f} s\n", hits, seconds);
        slowest = std::max(slowest, seconds);
    }
    // The post transcripts' texts alone are the whole of what a search reads only without live transcripts.
    fmt::print("Slowest search beside 2,400 recordings / sqlite3 reading their post transcripts' texts: {:.2f}\n",
               slowest / postReading);
    bench::reportRatio("Slowest search beside 2,400 recordings / sqlite3 reading their texts", slowest, reading, 2);
    // The texts of a few recordings at a time, and what was found.
    bench::reportLimit("Memory that a search beside 2,400 recordings takes", bench::peakMemoryMegabytes() - before, 50,
                       "MB");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "default.warning=false");
    const QApplication qt(argc, argv);
    installTheme();
    if (argc == 3 && std::string_view(argv[1]) == untilUsable) {
        const OpenWindow open(argv[2]);
        std::_Exit(0);
    }

    const TemporaryFolder folder;
    // The application publishes to the shared directory, which must not be the user's own.
    setenv("HOME", folder.path().c_str(), 1);
    // With a library's folder, only the search is measured, there; a missing one is made and kept, with live
    // transcripts where --live is given.
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const bool live = std::erase(arguments, liveTranscripts) > 0;
    if (arguments.size() == 2 && arguments[0] == searchOnly) {
        measureSearch(folder, arguments[1], live);
        return 0;
    }
    measureTranscript(folder);
    measureSharing(folder);
    measureSearch(folder, folder / "searched", true);
    fillLibrary(folder, folder / "full");
    const auto start = [&](const char* name) {
        const Path self = std::filesystem::read_symlink("/proc/self/exe");
        return bench::fastest(5, [&] { bench::runProgram({self, untilUsable, folder / name}); });
    };
    bench::reportRatio("Window usable with 5,000 recordings / with none", start("full"), start("empty"), 3);

    OpenWindow open(folder / "full");
    runLoop(1000);
    measureInput(open.application.window());
    // Files that were just imported are checked once, in the background.
    while (!open.state.session.library()->fileChecks().isIdle())
        runLoop(100);
    constexpr int idleSeconds = 5;
    const double idle = bench::cpuSeconds([] { runLoop(idleSeconds * 1000); });
    bench::reportLimit("Idle window, a recording selected", 100 * idle / idleSeconds, 1, "% of a core");
}
