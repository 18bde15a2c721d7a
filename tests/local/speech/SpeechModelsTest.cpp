#include "base/ContentMismatch.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "local/speech/LocalEngineSession.h"
#include "local/speech/LocalPostEngine.h"
#include "local/speech/StreamingDecoder.h"
#include "platform/process/Memory.h"
#include "support/base/BusyProcessor.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"
#include "support/local/ToneModels.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <malloc.h>

#include <future>

namespace {

std::mutex trimming;
std::vector<std::thread::id> trimmedOn;

} // namespace

// The allocator's own, which gives freed memory back, and which says on which threads it was called.
extern "C" int malloc_trim(size_t pad) {
    static const auto allocators = reinterpret_cast<int (*)(size_t)>(dlsym(RTLD_NEXT, "malloc_trim"));
    {
        const std::scoped_lock lock(trimming);
        trimmedOn.push_back(std::this_thread::get_id());
    }
    return allocators(pad);
}

namespace orvane::test {
namespace {

std::vector<std::thread::id> trimThreads() {
    const std::scoped_lock lock(trimming);
    return trimmedOn;
}

using namespace testing;

class Speech : public Test {
protected:
    void install(XASRModel model, const std::optional<Path>& source = {}) {
        models->store.install(tones.catalogue[model], source, [this](int percent) { percents.push_back(percent); });
    }
    void downloadPack() {
        models->system.download("zh-CN", [](int) {});
    }
    bool nothingIsLeft() const {
        return std::ranges::all_of(std::filesystem::directory_iterator(home.path()),
                                   [](const auto& store) { return std::filesystem::is_empty(store); });
    }

    // Downloads the pack, with the pauses between retries cut short. The clock moves only while a pause is waited
    // out, since it also measures the idle limit of an exchange in flight.
    void downloadPackWithoutPauses() {
        auto download = std::async(std::launch::async, [this] { downloadPack(); });
        EXPECT_TRUE(waitUntil([&] {
            if (const auto pauseEnds = clock->nextDeadline())
                clock->advance(*pauseEnds - clock->now());
            return download.wait_for(0s) == std::future_status::ready;
        }));
        download.get();
    }

    // With `skipped` frames left out after the first two seconds, as when the recognizer fell behind.
    std::vector<RealtimeSentence> hearLive(const LocalPostModel& choice, const Sound& sound, std::int64_t skipped = 0) {
        const auto session = std::make_shared<LocalEngineSession>(models, choice, RealtimeOrigin());
        await(startEngine(session));
        const std::string audio = pcm16Of(sound);
        for (std::size_t offset = 0; offset < audio.size(); offset += 16'000)
            await(session->send(audio.substr(offset, 16'000),
                                std::int64_t(offset / 2) + (offset >= 64'000 ? skipped : 0)));
        await(session->finish());
        std::vector<RealtimeSentence> sentences;
        for (auto event = await(session->receive()); event != RealtimeEvent(RealtimeSignal::finished);
             event = await(session->receive()))
            sentences.push_back(std::get<RealtimeSentence>(event));
        return sentences;
    }

    // As a chunk that begins ten seconds into its recording.
    PostChunkText hearChunk(const LocalPostModel& choice, const Sound& sound) {
        progress.clear();
        return LocalPostEngine(models, choice)
            .recognize(pcm16Of(sound), {{}, 160'000, sound.frames()},
                       [this](std::int64_t frames) { progress.push_back(frames); }, {});
    }

    ToneModels tones;
    const TemporaryFolder home;
    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    const SpeechModelsPtr models =
        std::make_shared<SpeechModels>(tones.catalogue, home.path(), ModelDownloader(tones.server.route(), clock));
    std::vector<int> percents;
    std::vector<std::int64_t> progress;
};

TEST_F(Speech, TheBundledModelsWithoutDigestsAreRefusedBeforeAnyRequest) {
    const SpeechCatalogue bundled = readSpeechCatalogue();
    EXPECT_TRUE(bundled.languagePack.hasDigests());
    EXPECT_EQ(bundled[XASRModel::qwen17].downloadSize(), 2'404'222'421);
    EXPECT_ERROR(ModelDownloadError::unpublished, models->store.install(bundled[XASRModel::fast], {}, [](int) {}));
    EXPECT_EQ(tones.server.connectionCount(), 0);
}

TEST_F(Speech, ABadAnswerLeavesNothingInstalled) {
    const std::string good = tones.content("/offline.tar.bz2");
    std::string flipped = good;
    flipped.back() ^= 1;
    using enum ModelDownloadError;
    const std::pair<ModelDownloadError, LoopbackServer::Handler> cases[] = {
        {response, [&](Peer& peer) { peer.respond(200, flipped); }},
        {length, [&](Peer& peer) { peer.respond(200, good.substr(1)); }},
        {resourceLimit, [&](Peer& peer) { peer.respond(200, good + "x"); }},
        {authentication, [](Peer& peer) { peer.respond(401); }},
        {redirect, [](Peer& peer) { peer.respond(302, "", {{"Location", "https://notcdn.test/x"}}); }},
        {redirect, [](Peer& peer) { peer.respond(302, "", {{"Location", "http://a.cdn.test/x"}}); }},
        {redirect, [](Peer& peer) { peer.respond(302, "", {{"Location", "https://a.cdn.test/again"}}); }},
    };
    for (const auto& [code, handler] : cases) {
        tones.server.setHandler(handler);
        EXPECT_ERROR(code, install(XASRModel::offline));
        EXPECT_TRUE(nothingIsLeft());
    }
    tones.server.setHandler([&](Peer& peer) { peer.respond(200, tones.content(peer.request().target)); });
    EXPECT_ERROR(response, downloadPack());
    EXPECT_TRUE(nothingIsLeft());
}

// A failed download keeps what tells its cause: bytes that do not match their digest, the status of a refusal, and a
// connection that broke.
TEST_F(Speech, AFailedDownloadKeepsWhatTellsItsCause) {
    std::string flipped = tones.content("/offline.tar.bz2");
    flipped.back() ^= 1;
    const auto failure = [&](LoopbackServer::Handler handler) {
        tones.server.setHandler(std::move(handler));
        const auto installed = outcomeOf([&] { install(XASRModel::offline); });
        EXPECT_TRUE(nothingIsLeft());
        return installed ? std::exception_ptr() : installed.error();
    };
    const auto mismatch = failure([&](Peer& peer) { peer.respond(200, flipped); });
    ASSERT_TRUE(mismatch);
    EXPECT_TRUE(isContentMismatch(exceptionOf(mismatch))) << exceptionOf(mismatch).what();

    const auto refused = failure([](Peer& peer) { peer.respond(404, "not here"); });
    ASSERT_TRUE(refused);
    const auto* status = dynamic_cast<const Error<ModelDownloadError>*>(&exceptionOf(refused));
    ASSERT_NE(status, nullptr) << exceptionOf(refused).what();
    EXPECT_EQ(status->code(), ModelDownloadError::response);
    EXPECT_EQ(status->number(), 404);
    EXPECT_FALSE(isContentMismatch(*status));

    const auto broken = failure([&](Peer& peer) {
        peer.writeRaw(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\nBZh", flipped.size()));
    });
    ASSERT_TRUE(broken);
    EXPECT_TRUE(isError(exceptionOf(broken), NetworkError::connectionLost)) << exceptionOf(broken).what();

    // A server that takes the request and never answers is given up on once the idle limit has passed on the clock,
    // as a silence after the request went out, and not as an address where nothing answered.
    tones.server.setHandler(&Peer::stall);
    const auto asked = tones.server.requests().size();
    auto installing = std::async(std::launch::async, [&] { return outcomeOf([&] { install(XASRModel::offline); }); });
    ASSERT_TRUE(waitUntil([&] { return tones.server.requests().size() > asked; }));
    ASSERT_TRUE(waitUntil([&] {
        clock->advance(31s);
        return installing.wait_for(0s) == std::future_status::ready;
    }));
    const auto silent = installing.get();
    ASSERT_FALSE(silent);
    EXPECT_TRUE(isError(exceptionOf(silent.error()), NetworkError::timedOut)) << exceptionOf(silent.error()).what();
    EXPECT_EQ(linkBreakOf(exceptionOf(silent.error())), std::nullopt);
    EXPECT_TRUE(nothingIsLeft());
}

TEST_F(Speech, ARangeIsRetriedTwiceAndFollowsItsRedirect) {
    std::atomic<int> drops = 3;
    tones.server.setHandler([&](Peer& peer) {
        if (peer.request().header("Host") == "models.test")
            peer.respond(302, "moved", {{"Location", "https://a.cdn.test" + peer.request().target}});
        else if (!peer.request().header("Range").starts_with("bytes=4096-") || drops-- <= 0)
            tones.serve(peer);
    });
    EXPECT_THROW(downloadPackWithoutPauses(), Error<NetworkError>);
    EXPECT_TRUE(nothingIsLeft());
    drops = 2;
    downloadPackWithoutPauses();
    EXPECT_EQ(hearChunk({"zh_CN", {}}, twoToneSentences()).fullText, "你好。\n我们开始。");
}

TEST_F(Speech, AChangedFileIsNeverLoaded) {
    replaceFile(home / "picked.tar.bz2", tones.content("/streaming.tar.bz2"));
    install(XASRModel::fast, home / "picked.tar.bz2");
    EXPECT_EQ(percents.back(), 100);
    FileDescriptor::open(home / "XASR/streaming/encoder.int8.onnx", O_WRONLY).writeAt("bad", 0);
    EXPECT_ERROR(RealtimeError::unavailable, hearLive({"zh_CN", XASRModel::fast}, twoToneSentences()));
    EXPECT_ERROR(SystemSpeechEngineError::modelNotInstalled, hearLive({"zh_CN", {}}, twoToneSentences()));
}

TEST_F(Speech, LivePartialsEndInATimedFinalOfTheSameID) {
    install(XASRModel::fast);
    auto sentences = hearLive({"zh_CN", XASRModel::fast}, twoToneSentences());
    const RealtimeSentence first = sentences.at(0);
    EXPECT_FALSE(first.isFinal);
    std::erase_if(sentences, [](const RealtimeSentence& sentence) { return !sentence.isFinal; });
    ASSERT_EQ(sentences.size(), 2u);
    EXPECT_EQ(sentences[0].id(), first.id());
    EXPECT_EQ(sentences[0].text, "你好。");
    EXPECT_NEAR(sentences[0].beginMilliseconds.value(), 500, 100);
    EXPECT_NEAR(sentences[1].beginMilliseconds.value(), 3300, 100);
}

// A receiver that is slow to take what the recognizer hears is no failed recognizer: partial sentences that wait give
// way to newer ones, and a full backlog holds the recognizer until the receiver takes from it.
TEST_F(Speech, ABacklogOfUndeliveredSentencesWaitsAndLosesNoFinalOne) {
    install(XASRModel::fast);
    const auto session =
        std::make_shared<LocalEngineSession>(models, LocalPostModel{"zh_CN", XASRModel::fast}, RealtimeOrigin());
    await(startEngine(session));
    const std::string audio = pcm16Of(twoToneSentences());
    constexpr int readings = 140;
    auto sending = std::async(std::launch::async, [&] {
        for (int reading = 0; reading < readings; ++reading)
            for (std::size_t offset = 0; offset < audio.size(); offset += 16'000)
                await(session->send(audio.substr(offset, 16'000), std::int64_t((reading * audio.size() + offset) / 2)));
        await(session->finish());
    });
    // Nothing is taken until the recognizer has heard more sentences than may wait.
    ASSERT_TRUE(
        waitUntil([&] { return session->waitsForReceiver() || sending.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(session->waitsForReceiver());
    int finals = 0;
    for (auto event = await(session->receive()); event != RealtimeEvent(RealtimeSignal::finished);
         event = await(session->receive())) {
        finals += std::get<RealtimeSentence>(event).isFinal;
        if (sending.valid() && sending.wait_for(0s) == std::future_status::ready)
            sending.get();
    }
    EXPECT_EQ(finals, 2 * readings);
}

TEST_F(Speech, LiveAudioThatGoesOnAfterAHoleIsTimedWithTheHole) {
    install(XASRModel::fast);
    auto sentences = hearLive({"zh_CN", XASRModel::fast}, twoToneSentences(), 160'000);
    std::erase_if(sentences, [](const RealtimeSentence& sentence) { return !sentence.isFinal; });
    ASSERT_EQ(sentences.size(), 2u);
    EXPECT_NEAR(sentences[0].beginMilliseconds.value(), 500, 100);
    EXPECT_NEAR(sentences[1].beginMilliseconds.value(), 13'300, 100);
    EXPECT_NEAR(sentences[1].endMilliseconds.value(), 13'900, 200);
}

TEST_F(Speech, ASessionRefusesBadAudioAndEndsWhenCancelled) {
    install(XASRModel::fast);
    const auto session =
        std::make_shared<LocalEngineSession>(models, LocalPostModel{"zh_CN", XASRModel::fast}, RealtimeOrigin());
    await(startEngine(session));
    EXPECT_ERROR(RealtimeError::busy, await(session->start()));
    EXPECT_ERROR(RealtimeError::invalidInput, await(session->send("odd", 0)));
    await(session->send(std::string(4, 0), 0));
    EXPECT_ERROR(RealtimeError::invalidInput, await(session->send("back", 1)));
    const auto waiting = spawn(makeSerialExecutor("test"), session->receive());
    session->cancel();
    EXPECT_THROW(await(waiting), Cancelled);
    EXPECT_ERROR(RealtimeError::invalidInput, await(session->finish()));
}

// Live text beside two busy threads on its processor has its fair share, a third of it, while the recording that it
// follows keeps up: a twentieth, as it had giving way to them, is far too little for it to keep up with speech.
TEST_F(Speech, LiveTextBesideABusyProcessorHasItsFairShare) {
    const std::string audio = pcm16Of(twoEnglishSentences());
    std::optional<BusyProcessor> busy(std::in_place);
    const auto session =
        std::make_shared<LocalEngineSession>(models, LocalPostModel{"en_US", std::nullopt}, RealtimeOrigin());
    await(startEngine(session));
    busy->spin(2);

    const auto busyBefore = busy->busyTime();
    const auto allBefore = BusyProcessor::programTime();
    for (std::size_t offset = 0; offset < audio.size(); offset += 16'000)
        await(session->send(audio.substr(offset, 16'000), std::int64_t(offset / 2)));
    const auto busyTime = busy->busyTime() - busyBefore;
    const auto speechTime = BusyProcessor::programTime() - allBefore - busyTime;
    busy.reset();
    await(session->finish());

    EXPECT_LT(busyTime, 5 * speechTime) << "busy " << std::chrono::duration<double>(busyTime).count() << " s, speech "
                                        << std::chrono::duration<double>(speechTime).count() << " s";
}

// Live text gives way to the recording it follows while that falls behind. Once the recording has stopped, what is
// still to be heard takes its share of the processor, a quarter here, and says all it would have said.
TEST_F(Speech, WhatIsLeftOnceTheRecordingHasStoppedDoesNotGiveWay) {
    const std::string audio = pcm16Of(twoEnglishSentences());
    std::optional<BusyProcessor> busy(std::in_place);
    const auto session =
        std::make_shared<LocalEngineSession>(models, LocalPostModel{"en_US", std::nullopt}, RealtimeOrigin());
    await(startEngine(session));
    await(session->send(audio.substr(0, 16'000), 0));
    busy->spin(3);

    const auto busyBefore = busy->busyTime();
    const auto allBefore = BusyProcessor::programTime();
    session->inputEnded();
    for (std::size_t offset = 16'000; offset < audio.size(); offset += 16'000)
        await(session->send(audio.substr(offset, 16'000), std::int64_t(offset / 2)));
    await(session->finish());
    const auto busyTime = busy->busyTime() - busyBefore;
    const auto speechTime = BusyProcessor::programTime() - allBefore - busyTime;
    busy.reset();

    std::string heard;
    for (auto event = await(session->receive()); event != RealtimeEvent(RealtimeSignal::finished);
         event = await(session->receive()))
        if (const auto& sentence = std::get<RealtimeSentence>(event); sentence.isFinal)
            heard += sentence.text + " ";
    EXPECT_THAT(heard, HasSubstr("young man"));
    EXPECT_LT(busyTime, 10 * speechTime) << "busy " << std::chrono::duration<double>(busyTime).count() << " s, speech "
                                         << std::chrono::duration<double>(speechTime).count() << " s";
}

// Live English leaves out the recognizer's second search over each utterance, which a recording is heard with (what
// that saves is `bench_sphinx`'s to tell): both still hear the sentences.
TEST_F(Speech, LiveEnglishAndARecordingOfItHearTheSameSentences) {
    const std::string audio = pcm16Of(twoEnglishSentences());
    for (const Hearing hearing : {Hearing::live, Hearing::file}) {
        std::string heard;
        StreamingDecoder decoder(models->loadStreaming({"en_US", std::nullopt}, hearing, {}), hearing,
                                 [&](const StreamingDecoder::Result& result) {
                                     if (result.isFinal)
                                         heard += result.text + " ";
                                 });
        for (std::size_t offset = 0; offset < audio.size(); offset += 3'200)
            decoder.feed(std::string_view(audio).substr(offset, 3'200), {});
        decoder.finish({});
        EXPECT_THAT(heard, AllOf(HasSubstr("young man"), HasSubstr("might even have been made")))
            << (hearing == Hearing::live ? "live" : "from a recording");
    }
}

TEST_F(Speech, BothKindsOfModelGiveTimedPhrasesAndProgressInsideAChunk) {
    const Sound sound = twoToneSentences() + silence(25, {speechSampleRate, 1});
    for (const XASRModel model : {XASRModel::fast, XASRModel::offline}) {
        install(model);
        const PostChunkText text = hearChunk({"zh_CN", model}, sound);
        ASSERT_EQ(text.fullText, "你好。\n我们开始。");
        EXPECT_EQ(text.coverage, TranscriptCoverage::complete);
        EXPECT_NEAR(text.sentences[1].start.value(), 13.3, 0.1);
        EXPECT_LT(progress.front(), sound.frames());
        EXPECT_EQ(progress.back(), sound.frames());
    }
}

// The allocator keeps a heap for each thread that ever allocated, so a thread for each chunk would leave a job holding
// a chunk's model and buffers for every chunk of its recording.
TEST_F(Speech, EveryChunkOfAJobIsRecognizedOnOneThread) {
    const LocalPostModel english{"en_US", std::nullopt};
    ProviderFields fields{ProviderPurpose::transcription};
    fields.localPost = english;
    const ProviderConfiguration configuration(fields, 1);
    const Sound sound = twoEnglishSentences();
    LocalPostEngine engine(models, english);
    std::set<pid_t> threads;
    for (std::int64_t index = 0; index < 2; ++index) {
        const Uuid chunkID = Uuid::random();
        const PostSendingChunk chunk{.jobID = Uuid::random(),
                                     .chunkID = chunkID,
                                     .attemptID = Uuid::random(),
                                     .runID = Uuid::random(),
                                     .audio = {.path = {LibraryFolder::PostAudio, chunkID, "wav"},
                                               .startFrame = index * sound.frames(),
                                               .frameCount = sound.frames()},
                                     .configuration = configuration};
        const auto text = await(engine.transcribe(PCM16WAV::header(sound.frames()) + pcm16Of(sound), chunk,
                                                  [&](std::int64_t) { threads.insert(gettid()); }));
        EXPECT_THAT(text.fullText, HasSubstr("young man"));
    }
    EXPECT_EQ(threads.size(), 1u);
}

// Two trims at once can crash the allocator, so an engine gives its memory back where the rest of the program does.
TEST_F(Speech, AnEngineGivesItsMemoryBackOnTheThreadThatAllDo) {
    install(XASRModel::offline);
    const auto trimsAfter = [](auto done) {
        const auto before = trimThreads().size();
        done();
        EXPECT_TRUE(waitUntil([&] { return trimThreads().size() > before; }));
        return trimThreads().back();
    };
    const auto engines = trimsAfter([&] { hearChunk({"zh_CN", XASRModel::offline}, twoToneSentences()); });
    EXPECT_EQ(engines, trimsAfter([] { returnFreedMemoryInBackground(); }));
    EXPECT_NE(engines, std::this_thread::get_id());
}

TEST_F(Speech, EnglishNeedsNoDownload) {
    auto live = hearLive({"en_US", {}}, twoEnglishSentences());
    std::erase_if(live, [](const RealtimeSentence& sentence) { return !sentence.isFinal; });
    ASSERT_EQ(live.size(), 2u);
    EXPECT_THAT(live[0].text, HasSubstr("young man"));
    EXPECT_NEAR(live[0].beginMilliseconds.value(), 2200, 300);
    EXPECT_THAT(live[1].text, HasSubstr("might even have been made"));
    EXPECT_NEAR(live[1].beginMilliseconds.value(), 8200, 300);
    EXPECT_NEAR(live[1].endMilliseconds.value(), 11'000, 300);
}

} // namespace
} // namespace orvane::test
