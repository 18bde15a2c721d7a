/*
 * Measures two delays of live transcription against fixed limits: storing one more sentence in a
 * job that already has thousands, and handing a packet to a pump that nobody drains. The first
 * part builds a real library in a temporary folder, fills the sentence table directly, then
 * carries one job snapshot from call to call. The second needs no library and keeps the slowest
 * call instead of the fastest.
 */
#include "base/Json.h"
#include "local/library/LocalLibrary.h"
#include "local/live/RealtimeAudioPump.h"
#include "local/live/RealtimeTranscriptionStore.h"
#include "local/providers/NativeCredentialStore.h"
#include "local/providers/ProviderSettingsStore.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

using namespace orvane;

namespace {

constexpr int storedSentences = 4000;
constexpr double frameMilliseconds = 16.7;

RealtimeSentence sentence(std::int64_t id, const RealtimeOrigin& origin) {
    // Sentences start 3000 apart and last 2500, so none overlap: id 2 runs from 6000 to 8500.
    const auto begin = static_cast<double>(id) * 3000;
    return {id,    fmt::format("这是会议里的第 {} 句话，讨论下个季度的预算和人员安排。", id), true, begin, begin + 2500,
            origin};
}

ProviderConfiguration saveLocalEngine(ProviderSettingsStore& providers) {
    ProviderDraft draft(providers.snapshot().configurations.at(ProviderPurpose::realtime));
    draft.fields.realtimeEngine = RealtimeEngineKind::systemSpeech;
    draft.fields.realtimeLocale = "zh_CN";
    return providers.save(draft).configuration;
}

void measureAccept() {
    const TemporaryFolder folder;
    const auto library = std::make_shared<LocalLibrary>(folder / "Orvane");
    const auto providers = std::make_shared<ProviderSettingsStore>(*library, std::make_shared<NativeCredentialStore>());
    RealtimeTranscriptionStore store(library, providers);
    auto job = store.registerLocalJob(saveLocalEngine(*providers), Uuid::random(), Uuid::random());
    // Shared by the filling loop and the timed accepts: it leaves the loop at 4000, so the first
    // accept stores id 4000 and no id comes twice.
    std::int64_t next = 0;
    library->database().write([&](SQLiteDatabase& db) {
        for (; next < storedSentences; ++next)
            db.run("INSERT INTO realtime_sentences VALUES(?,?,1,?)",
                   {job.id(), next, Blob{encodeJson(sentence(next, job.origin))}});
    });

    // Each run assigns the returned job, so the copy timed below starts from a snapshot that
    // includes the accepted sentences.
    const double accepting = bench::fastest(5, [&] { job = store.accept(sentence(next++, job.origin)); });
    bench::reportLimit("Accept one more of 4,000 sentences, on the worker", accepting * 1000, 100, "ms");
    const double copying = bench::fastest(5, [&] { job = job.keepingCounters(job); });
    bench::reportLimit("Take over their snapshot, on the main thread", copying * 1000, frameMilliseconds, "ms");
}

// Nobody takes the pump's audio, as behind a stalled service.
void measureOffer() {
    const CaptureFormat format(48'000, 2);
    // Two samples for each frame, one per channel.
    const CapturePacket packet(format, std::vector<float>(CapturePacket::maximumFrames * 2, 0.25f));
    const auto tee = std::make_shared<RealtimeCaptureTee>();
    const RealtimeAudioPump pump(tee, false, RealtimeAudioPump::startupBufferedSeconds(false));
    tee->configure(format);
    double slowest = 0;
    for (std::int64_t frame = 0; format.seconds(frame) < 60; frame += packet.frames()) {
        // A single run per packet: the fastest of several would hide the very stall that the
        // maximum looks for.
        slowest = std::max(slowest, bench::fastest(1, [&] { tee->offer(packet, frame); }));
        std::this_thread::sleep_for(1ms);
    }
    bench::reportLimit("Slowest offer of a packet behind a stalled service", slowest * 1000, frameMilliseconds, "ms");
}

} // namespace

int main() {
    measureAccept();
    measureOffer();
}
