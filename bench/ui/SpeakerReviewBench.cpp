/*
 * Measures how the cost of opening a speaker review grows with the number of turns. A made-up
 * meeting is regrouped and shown in a fresh offscreen window five times for each size, and the
 * best run counts. Qt's events are handled only while runLoop() or processEvents() runs, so a
 * short loop lets those of startup and of showing the window pass before the clock starts.
 */
#include "app/AppState.h"
#include "app/MainExecutor.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "ui/kit/Kit.h"
#include "ui/speakers/SpeakerTurnList.h"

#include <QApplication>
#include <QTimer>

using namespace orvane;

namespace {

constexpr std::int64_t second = SpeakerLimits::sampleRate;

// A meeting of three voices taking turns of a second or two, every tenth turn running into the next.
SpeakerAnalysisSnapshot meeting(int turnCount) {
    const std::array speakers{Uuid::random(), Uuid::random(), Uuid::random()};
    std::vector<SpeakerTurn> turns;
    std::int64_t start = 0;
    for (int n = 0; n < turnCount; ++n) {
        const std::int64_t length = (1 + n % 2) * second;
        // Turn 0 lasts 1 s and gets a quarter more, so it ends at 1.25 s while turn 1 starts at 1
        // s: `start` advances by the length alone.
        const std::int64_t overlap = n % 10 == 0 ? second / 4 : 0;
        turns.push_back({.id = Uuid::random(),
                         .speakerID = speakers[std::size_t(n % 3)],
                         .windowID = Uuid::random(),
                         .startFrame = start,
                         .endFrame = start + length + overlap});
        start += length;
    }
    std::ranges::sort(turns, {}, [](const SpeakerTurn& t) { return std::tuple(t.startFrame, t.endFrame, t.id); });
    // With 200 or 20,000 turns the last has no overlap (199 % 10 is 9), so it ends exactly at
    // `start`, the length given here.
    return {.token = {.id = Uuid::random(),
                      .source = SpeakerSource(Uuid::random(), std::string(64, '0'), AudioMetadata(16'000, 1, start))},
            .state = SpeakerRunState::complete,
            .turns = std::move(turns)};
}

void runLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

double threadSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// The main thread's processor time from an analysis to a drawn review: regrouping it, filling the list of the first
// speaker's turns and then of every turn, and painting both.
double openingSeconds(const SpeakerViewContext& context, int turnCount) {
    const SpeakerAnalysisSnapshot snapshot = meeting(turnCount);
    double best = INFINITY;
    for (int run = 0; run < 5; ++run) {
        QWidget window;
        auto* preview = new ClipPreview(context, &window);
        auto* list = new SpeakerTurnList(context, *preview, {});
        window.setLayout(column(0, {list}));
        window.resize(552, 420);
        window.show();
        runLoop(50);
        const double start = threadSeconds();
        const auto review = SpeakerReview::of(snapshot, snapshot.token.source.recordingID);
        const Uuid first = review->roster.orderedIDs().front();
        list->show(*review, first, review->roster.snapshot(), false, 1);
        // repaint() paints at once. With update(), both paintings could merge into one and the
        // first list would go undrawn.
        window.repaint();
        list->show(*review, first, review->roster.snapshot(), true, 1);
        window.repaint();
        QCoreApplication::processEvents();
        best = std::min(best, threadSeconds() - start);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // The platform is chosen when the application object is made, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "default.warning=false");
    const QApplication qt(argc, argv);
    installTheme();
    const TemporaryFolder folder;
    setenv("HOME", folder.path().c_str(), 1);
    AppState state(
        {.libraryFolder = folder / "Orvane", .settingsFile = folder / "settings.json", .executor = makeMainExecutor()});
    SpeakerController speaker(state.services.executor);
    const SpeakerViewContext context{.app = state.context, .speaker = speaker, .playback = state.playback};
    runLoop(200);

    const double few = openingSeconds(context, 200);
    // A hundred times the turns may cost at most three times as much: if 200 take 4 ms, 20,000 may
    // take 12 ms.
    bench::reportRatio("Review of 20,000 turns / 200", openingSeconds(context, 20'000), few, 3);
    state.services.executor->drain();
}
