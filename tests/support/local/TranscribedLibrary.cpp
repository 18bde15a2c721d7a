/*
 * Fills a library with generated recordings whose text, times and speakers follow from the
 * recording number alone. Post transcripts go in through the library's import and publishing
 * calls, while live ones are written straight into the database as finished jobs. Both take their
 * sentences from the same generator, so the two transcripts of a recording agree as long as the
 * same number is used for both.
 */
#include "support/local/TranscribedLibrary.h"

#include "base/Json.h"
#include "core/live/RealtimeAudio.h"
#include "local/library/LocalLibrary.h"
#include "local/live/RealtimeCaptureTee.h"
#include "local/live/RealtimePCMConverter.h"
#include "local/live/RealtimeSeekStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "platform/database/DatabaseQueue.h"
#include "support/core/TestProviders.h"
#include "support/local/TestTranscripts.h"

#include <fmt/format.h>

namespace orvane::test {

std::string wordOf(int number) {
    std::string word;
    for (int offset = 0; offset < 3; ++offset) {
        // Each number takes three code points of its own: 0 gives U+3400 to U+3402, 1 gives U+3403
        // to U+3405, so no two words share a character. From 2218 on they reach U+4E00, where
        // everyday Chinese characters begin.
        const auto scalar = char32_t(0x3400 + 3 * number + offset);
        // UTF-8 in three bytes, which fits U+0800 to U+FFFF: U+3400 becomes E3 90 80.
        word += {char(0xe0 | (scalar >> 12)), char(0x80 | ((scalar >> 6) & 0x3f)), char(0x80 | (scalar & 0x3f))};
    }
    return word;
}

std::vector<std::vector<TranscriptLine>> heavyTranscriptOf(int number, bool withWord) {
    // The recording length must stay a multiple of the chunk length, or the last sentences would
    // index past the end; 360 / 120 gives 3 chunks. Sentence numbers run on across recordings, so
    // recording 2 says 720 to 1079, and the last sentence ends at 1799 s.
    std::vector<std::vector<TranscriptLine>> chunks(sentencesPerRecording / sentencesPerChunk);
    for (int n = 0; n < sentencesPerRecording; ++n)
        chunks[std::size_t(n / sentencesPerChunk)].push_back(
            {fmt::format("第{}项，我们下周讨论产品发布的安排、负责人和预算评审的时间。{}",
                         number * sentencesPerRecording + n, n == 0 && withWord ? wordOf(number) : ""),
             n * 5.0, n * 5.0 + 4, fmt::format("speaker_{}", n % 3 + 1)});
    return chunks;
}

Uuid addTranscribedRecording(LocalLibrary& library, const Path& sound, int number, bool withWord) {
    const Uuid id = library.importAudio(sound, fmt::format("周会 {}", number)).id;
    publishChunks(library, id, heavyTranscriptOf(number, withWord));
    return id;
}

TranscribedLibrary fillTranscribed(LocalLibrary& library, const Path& sound, int count) {
    const AgentShareLibrary sharing(library);
    TranscribedLibrary filled;
    for (int number = 0; number < 6; ++number)
        filled.projects.push_back(sharing.createProject(fmt::format("项目 {}", number)));
    for (int number = 0; number < count; ++number) {
        const Uuid id = addTranscribedRecording(library, sound, number);
        // Projects take turns: with six of them, recording 7 goes to project 1.
        sharing.setRecordingProject(id, filled.projects[std::size_t(number) % filled.projects.size()]);
        filled.recordings.push_back(id);
    }
    sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true});
    return filled;
}

void addLiveTranscripts(const LocalLibrary& library, std::span<const Uuid> recordings) {
    // The position in the span serves as the recording number, so the span must start at recording
    // 0 and keep the order of filling.
    for (std::size_t number = 0; number < recordings.size(); ++number) {
        const auto& id = recordings[number];
        const auto asset = library.asset(id);
        const RealtimeOrigin origin{Uuid::random(), id, Uuid::random(), Uuid::random(), 1};
        const CaptureFormat format(asset.metadata.sampleRate(), asset.metadata.channelCount());
        RealtimeCaptureTee tee;
        tee.configure(format);
        // No sound is converted here: the sent frames are computed from the duration, and the
        // evidence comes from a converter that was given nothing.
        const RealtimeStreamSeal seal{
            origin, format, asset.metadata.frameCount(),
            std::llround(format.seconds(asset.metadata.frameCount()) * RealtimeAudio::sampleRate),
            RealtimePCMConverter(tee, false).evidence()};
        const auto configuration =
            keyedConfiguration(ProviderFields(ProviderPurpose::realtime), origin.configurationRevision);
        const RealtimeSourceBinding binding{id, asset.fingerprint, asset.metadata};
        // Job, sentences and seek map of one recording go in through a single write.
        library.database().write([&](SQLiteDatabase& db) {
            db.run("INSERT INTO realtime_jobs VALUES(?,?,?,?,NULL,?,?,?,1,?,?,?,?,NULL,?,?,?)",
                   {origin.jobID, origin.captureSessionID, origin.taskID, origin.runID, Blob{configuration.encoded()},
                    RealtimeAudio::profile, RealtimePhase::complete, seal.sourceFrames, seal.sourceFrames,
                    seal.sentFrames, seal.sentFrames, Blob{encodeJson(binding)}, Date::now(),
                    Blob{encodeJson(seal.sourceFormat)}});
            // Counts on across chunks, so the second chunk starts at 120.
            std::int64_t sentence = 0;
            for (const auto& chunk : heavyTranscriptOf(int(number)))
                for (const auto& line : chunk) {
                    // Live sentences are timed in milliseconds, post lines in seconds: 5 s becomes
                    // 5000.
                    const RealtimeSentence said(sentence, line.text, true, line.start.value_or(0) * 1000,
                                                line.end.value_or(0) * 1000, origin);
                    db.run("INSERT INTO realtime_sentences VALUES(?,?,1,?)",
                           {origin.jobID, sentence++, Blob{encodeJson(said)}});
                }
            RealtimeSeekStore::record(db, seal);
            RealtimeSeekStore::publish(db, origin.jobID);
        });
    }
}

} // namespace orvane::test
