/*
 * Checks that audio chunks become one compressed file, and that a doubtful result is given up
 * instead of delivered. The sink encodes chunks into an open file and, once finished, yields
 * evidence that is compared with the file as measured from outside. The live encoding takes chunks
 * while a recording runs, each with its path, stamp, frame count and index, and builds a work file
 * beside the final one. Its finish is told the expected frames and chunks, and succeeds when they
 * agree with what it encoded.
 */
#include "base/Json.h"
#include "local/capture/CaptureFiles.h"
#include "local/capture/LiveCaptureEncoding.h"
#include "platform/process/ChildProcess.h"
#include "support/base/BusyProcessor.h"
#include "support/local/CaptureFixture.h"

namespace orvane {
namespace {

using namespace test;
using Mode = CaptureAudioSink::Mode;

double seconds(Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class CaptureEncodingTest : public CaptureFixture {
protected:
    LibraryPath writeChunk(const Sound& sound) {
        const LibraryPath path(LibraryFolder::CaptureChunks, Uuid::random(), "caf");
        writeSound(paths.url(path), sound, AudioEncoding::cafFloat);
        return path;
    }

    // Stands for a chunk of 4800 frames, a tenth of a second at 48,000 a second. The index is the
    // chunk's place in the recording, counted from 0.
    void submit(LiveCaptureEncoding& encoding, const LibraryPath& path, std::size_t index) {
        encoding.submit(path, paths.captureStamp(path), 4800, index);
    }

    const SafeLibraryPaths& paths = library->paths();
    const LibraryPath final = captureFinalPath(id);
    const LibraryPath work = LiveCaptureEncoding::workPath(id);
};

TEST_F(CaptureEncodingTest, EvidenceTellsTheTruthAboutTheFile) {
    for (const auto& [format, frames] : {std::pair<AudioFormat, int>{{48'000, 1}, 20'480}, {{44'100, 2}, 22'051}}) {
        // Both formats use the same final path, so the file of the round before has to go first.
        paths.remove(final);
        CaptureAudioSink sink(paths.create(final, true), CaptureFormat(format.sampleRate, format.channels),
                              Mode::compressed);
        sink.encodeChunk(paths.readHandle(writeChunk(clicks(frames, {format.sampleRate / 4}, format))), frames);
        sink.finish();
        // Finishing a second time must do no harm: the file and its evidence are examined after
        // it.
        sink.finish();

        const auto file = paths.measureAudio(final);
        const auto evidence = sink.assetEvidence(id, file.metadata).value();
        EXPECT_EQ(evidence.binding.fingerprint, file.fingerprint);
        EXPECT_EQ(decodeJson<CaptureAssetEvidence>(encodeJson(evidence)), evidence);
        // The click lies a quarter of a second in, which is frame 12,000 at 48,000 a second for
        // both formats. A delay added by the encoder and not made up for would move it.
        EXPECT_NEAR(static_cast<double>(readSound(paths.url(final)).peakFrame()), 12'000, 1);
        // An independent program counts the packets, so the evidence is not checked against the
        // code that wrote it.
        ChildProcess probe(
            {"ffprobe", "-v", "error", "-show_entries", "stream=nb_frames", "-of", "csv=p=0", paths.url(final)},
            {.pipeOutput = true});
        EXPECT_EQ(probe.readOutput(), fmt::format("{}\n", evidence.encoding.packetCount));

        const std::pair<const char*, Json> lies[] = {
            {"/binding/clockTrusted", true},     {"/binding/frames", 1},
            {"/encoding/remainderFrames", 2000}, {"/encoding/sourceFrames", frames - 3},
            {"/encoding/primeInfoStatus", 1},    {"/encoding/operatingSystem", ""}};
        // Each lie changes one field of otherwise valid evidence, so a single contradiction has to
        // be enough for a refusal.
        for (const auto& [pointer, value] : lies) {
            auto json = toJson(evidence);
            json[Json::json_pointer(pointer)] = value;
            EXPECT_FALSE(fromJson<CaptureAssetEvidence>(json).isValid()) << pointer;
        }
    }
}

TEST_F(CaptureEncodingTest, TheSinkRefusesWhatItCannotSaveFaithfully) {
    const auto file = paths.create(final, true);
    EXPECT_ERROR(CaptureStorageError::encoding, CaptureAudioSink(file.duplicate(), {48'000, 3}, Mode::compressed));
    CaptureAudioSink sink(file.duplicate(), {48'000, 1}, Mode::compressed);
    // The chunk holds 4800 frames, one fewer than claimed.
    EXPECT_ERROR(CaptureStorageError::corruptJournal,
                 sink.encodeChunk(paths.readHandle(writeChunk(silence(0.1))), 4801));
    // Here the count is right, 2400 frames for a tenth of a second at 24,000, so the format alone
    // is the reason.
    EXPECT_ERROR(CaptureStorageError::corruptJournal,
                 sink.encodeChunk(paths.readHandle(writeChunk(silence(0.1, {24'000, 2}))), 2400));
}

TEST_F(CaptureEncodingTest, DeliversTheChunksAsOneFile) {
    LiveCaptureEncoding encoding(paths, id, id, {});
    submit(encoding, writeChunk(tone(440, 0.1)), 0);
    submit(encoding, writeChunk(tone(880, 0.1)), 1);
    encoding.beginFinishing();
    // Handed in after finishing has begun, this chunk stays out: the finish below expects two
    // chunks and 9600 frames.
    submit(encoding, writeChunk(tone(220, 0.1)), 2);

    EXPECT_TRUE(encoding.finish(final, 9600, 2).value().asset);
    // The slice lies within the second chunk, a hundredth of a second clear of the seam, so its
    // pitch proves the order.
    EXPECT_NEAR(readSound(paths.url(final)).slice(0.11, 0.2).pitch(), 880, 5);
    EXPECT_FALSE(paths.hasEntry(work));
}

// Work that gives way, on a processor that three threads of normal priority keep busy, has about a thirtieth of it: a
// backlog left to such work would hold up the stop for as long as the machine stays busy. The chunks that pile up and
// the end of the file take their share of the processor, a quarter here, while the busy threads go on.
TEST_F(CaptureEncodingTest, ABacklogOnABusyProcessorDoesNotWaitForTheProcessorToBeFree) {
    constexpr int chunks = 20;
    constexpr std::int64_t frames = 48'000;
    std::vector<LibraryPath> written;
    // Written before the processor is made busy, so that this work is not counted as encoding.
    for (int i = 0; i < chunks; ++i)
        written.push_back(writeChunk(tone(440 + 20 * i, 1)));
    BusyProcessor busy;
    busy.spin(3);
    // The encoding's threads begin on the busy processor.
    LiveCaptureEncoding encoding(paths, id, id, {48'000, 1});

    const auto busyBefore = busy.busyTime();
    const auto allBefore = BusyProcessor::programTime();
    // Handed in without waiting between them, so that a backlog builds up.
    for (std::size_t index = 0; index < written.size(); ++index)
        encoding.submit(written[index], paths.captureStamp(written[index]), frames, index);
    ASSERT_TRUE(encoding.finish(final, chunks * frames, chunks));
    const auto busyTime = busy.busyTime() - busyBefore;
    // What the program used besides the busy threads is taken as the cost of the encoding.
    const auto encodingTime = BusyProcessor::programTime() - allBefore - busyTime;

    EXPECT_GT(encoding.backlog().promoted, 0);
    // With a quarter of the processor the busy threads use three times what the encoding does;
    // with a thirtieth, 29 times. A limit of ten tells the two apart and leaves room for noise.
    EXPECT_LT(busyTime, 10 * encodingTime)
        << "busy " << seconds(busyTime) << " s, encoding " << seconds(encodingTime) << " s";
    EXPECT_NEAR(readSound(paths.url(final)).seconds(), chunks, 0.1);
}

TEST_F(CaptureEncodingTest, GivesUpQuietlyAndLeavesNothing) {
    const auto chunk = writeChunk(tone(440, 0.1));
    // In turn: the second chunk never comes, an index is left out, a stamp belongs to another
    // chunk, and foreign bytes get into the work file.
    const std::function<void(LiveCaptureEncoding&)> troubles[] = {
        [](auto&) {}, [&](auto& encoding) { submit(encoding, chunk, 2); },
        [&](auto& encoding) { encoding.submit(writeChunk(silence(0.1)), paths.captureStamp(chunk), 4800, 1); },
        [&](auto& encoding) {
            FileDescriptor::open(paths.url(work), O_WRONLY | O_APPEND).write("foreign");
            submit(encoding, chunk, 1);
        }};
    for (const auto& trouble : troubles) {
        LiveCaptureEncoding encoding(paths, id, id, {});
        submit(encoding, chunk, 0);
        // The first chunk has to be encoded before the trouble starts, so that there is a work
        // file to clear away.
        ASSERT_TRUE(waitUntil([&] { return encoding.backlog().pending == 0; }));
        ASSERT_TRUE(paths.hasEntry(work));
        trouble(encoding);
        EXPECT_FALSE(encoding.finish(final, 9600, 2));
        EXPECT_FALSE(paths.hasEntry(final) || paths.hasEntry(work));
    }
}

TEST_F(CaptureEncodingTest, NeverRemovesAWorkFileThatIsNotItsOwn) {
    // Something else already occupies the work path. Neither clearing orphans nor a new encoding
    // may touch it, so the encoding gives up and the bytes stay as they were.
    paths.create(work, false).write("foreign");
    LiveCaptureEncoding::discardOrphan(paths, id, id);
    LiveCaptureEncoding encoding(paths, id, id, {});
    submit(encoding, writeChunk(tone(440, 0.1)), 0);
    EXPECT_FALSE(encoding.finish(final, 4800, 1));
    EXPECT_EQ(paths.readHandle(work).readAll(), "foreign");
}

} // namespace
} // namespace orvane
