#include "core/capture/SourceCaptureTimeline.h"
#include "local/capture/NativeMicrophoneBackend.h"
#include "local/capture/SystemAudioCapture.h"
#include "support/base/Testing.h"
#include "support/platform/OutputMute.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/ProcessHoldUp.h"

#include <csignal>
#include <regex>

namespace orvane::test {
namespace {

// The backends at a real sound server, with the test in the recorder's place.
class NativeInput : public testing::Test {
protected:
    // Runs `flush` to its end while `take` empties the queue.
    void flushWhile(Task<ScopeExit> flush, const std::function<void()>& take) {
        const auto flushing = spawn(makeSerialExecutor("test"), std::move(flush));
        ASSERT_TRUE(waitUntil([&] {
            take();
            return !flushing.isRunning();
        }));
        take();
    }

    // Adds to `heard` the audio of `role` that `queue` holds by now, and leaves none of the rest.
    static void takeOf(SourceCaptureBuffer& queue, CaptureSourceRole role, Sound& heard) {
        while (const auto packet = queue.pop())
            if (packet->role == role)
                heard.samples.insert(heard.samples.end(), packet->audio.samples().begin(),
                                     packet->audio.samples().end());
    }

    PrivateSoundServer sound;
};

TEST_F(NativeInput, TheMicrophoneOutlastsARecorderThatTakesNothingForSeconds) {
    NativeMicrophoneBackend backend;
    const auto queue = std::make_shared<CaptureBufferQueue>(Uuid::random());
    EXPECT_EQ(await(backend.start(queue)), CaptureFormat(48'000, 1));
    ASSERT_TRUE(waitUntil([&] { return queue->count() > 0; }));
    sound.playIntoMicrophone(tone(500, 2) + silence(0.3))->wait();

    Sound heard;
    flushWhile(backend.flush(), [&] {
        while (const auto packet = queue->pop())
            heard.samples.insert(heard.samples.end(), packet->samples().begin(), packet->samples().end());
    });
    EXPECT_EQ(queue->interruption(), std::nullopt);
    EXPECT_NEAR(heard.secondsOf(500), 2, 0.1);
}

// A pause or a stop clicked on the window of a stopped program reaches it as soon as it goes on, before the audio of
// the moment has told what the sound server dropped meanwhile, which is more than it keeps of a microphone: the time
// until then is all there all the same, with what was dropped as silence after what the server kept, and counted lost.
TEST_F(NativeInput, AFlushRightAfterAHoldUpKeepsAllTheTimeBeforeIt) {
    NativeMicrophoneBackend backend;
    const auto queue = std::make_shared<CaptureBufferQueue>(Uuid::random());
    const auto started = systemClock()->now();
    await(backend.start(queue));
    sound.playIntoMicrophone(tone(500, 1) + silence(0.3))->wait();
    stopThisProcessFor(30s);
    const auto resumed = systemClock()->now();

    Sound heard;
    flushWhile(backend.flush(), [&] {
        while (const auto packet = queue->pop())
            heard.samples.insert(heard.samples.end(), packet->samples().begin(), packet->samples().end());
    });
    EXPECT_TRUE(queue->inputLost());
    EXPECT_NEAR(heard.secondsOf(500), 1, 0.1);
    const auto elapsed = std::chrono::duration<double>(resumed - started).count();
    EXPECT_GT(heard.seconds(), elapsed - 1);
    EXPECT_LT(heard.seconds(), elapsed + 1);
}

TEST_F(NativeInput, AMonitorIsNoMicrophone) {
    sound.unplugMicrophone();
    sound.control({"set-default-source", "speakers.monitor"});
    NativeMicrophoneBackend backend;
    EXPECT_ERROR(CaptureInputError::noDevice,
                 await(backend.start(std::make_shared<CaptureBufferQueue>(Uuid::random()))));
}

TEST_F(NativeInput, BothSourcesOutlastAFullBufferWithStampsThatJoin) {
    const CaptureSourceSelection selection(CaptureSourceMode::both, Uuid::random(), "all", sound.microphone);
    SystemAudioCapture backend({selection});
    // The room of the recorder's buffer would take two minutes to fill.
    const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random(), std::nullopt, 160);
    const auto epoch = Uuid::random();
    await(backend.start(queue, epoch));
    ASSERT_TRUE(waitUntil([&] { return !queue->hasRoomFor(CaptureSourceRole::system, 4096); }));
    sound.playAsApplication(tone(500, 1) + silence(0.3), "Late")->wait();

    SourceCaptureTimeline timeline(selection);
    timeline.beginEpoch(epoch, queue->snapshot().hostStart.value());
    Sound heard{ApplicationAudio::format};
    flushWhile(backend.flush(), [&] {
        while (const auto packet = queue->pop()) {
            timeline.accept(packet->role, epoch, packet->hostStart, packet->audio.frames(), packet->audio.format());
            if (packet->role == CaptureSourceRole::system)
                heard.samples.insert(heard.samples.end(), packet->audio.samples().begin(),
                                     packet->audio.samples().end());
        }
    });
    EXPECT_EQ(queue->snapshot().interruption, std::nullopt);
    EXPECT_EQ(timeline.spans().size(), 2u);
    EXPECT_FALSE(timeline.partial() || timeline.leadingDelay());
    EXPECT_NEAR(heard.secondsOf(500), 1, 0.3);
}

// Each offer of either source is taken into the same block: what one source left in it must not be heard in the other.
// The system audio is all that plays, so it hears the microphone's player too; the microphone hears only its room.
TEST_F(NativeInput, EachSourceHearsOnlyItsOwnSound) {
    const CaptureSourceSelection selection(CaptureSourceMode::both, Uuid::random(), "all", sound.microphone);
    SystemAudioCapture backend({selection});
    const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
    await(backend.start(queue, Uuid::random()));
    std::map<CaptureSourceRole, Sound> heard{{CaptureSourceRole::microphone, Sound{}},
                                             {CaptureSourceRole::system, Sound{ApplicationAudio::format}}};
    const auto take = [&] {
        while (const auto packet = queue->pop()) {
            auto& samples = heard.at(packet->role).samples;
            samples.insert(samples.end(), packet->audio.samples().begin(), packet->audio.samples().end());
        }
    };
    const auto application = sound.playAsApplication(tone(500, 1) + silence(0.3), "Player");
    const auto microphone = sound.playIntoMicrophone(tone(1500, 1) + silence(0.3));
    ASSERT_TRUE(waitUntil([&] {
        take();
        return application->exitStatus().has_value() && microphone->exitStatus().has_value();
    }));
    flushWhile(backend.flush(), take);
    EXPECT_NEAR(heard.at(CaptureSourceRole::system).secondsOf(500), 1, 0.3);
    EXPECT_NEAR(heard.at(CaptureSourceRole::microphone).secondsOf(1500), 1, 0.3);
    EXPECT_LT(heard.at(CaptureSourceRole::microphone).secondsOf(500), 0.05);
}

// A busy machine may hand on the backlog of a freeze more slowly than the time limit of a flush, as the recorder does
// here: it takes one block every 0.3 s, a seventh of the pace of the clock, from a buffer of a few slots that was left
// full while the tone played. The flush, of a pause or a stop, waits for as long as the audio moves on, so that all
// that was heard by then is with the recorder when the stop closes the buffer.
TEST_F(NativeInput, AFlushWaitsForABacklogThatMovesOnSlowerThanItsTimeLimit) {
    const CaptureSourceSelection selection(CaptureSourceMode::system, Uuid::random(), "all", std::nullopt);
    SystemAudioCapture backend({selection});
    const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random(), std::nullopt, 4);
    await(backend.start(queue, Uuid::random()));
    sound.playAsApplication(silence(1.2) + tone(500, 1) + silence(0.3), "Player")->wait();

    Sound heard{ApplicationAudio::format};
    const auto takeOne = [&] {
        const auto packet = queue->pop();
        if (packet)
            heard.samples.insert(heard.samples.end(), packet->audio.samples().begin(), packet->audio.samples().end());
        return packet.has_value();
    };
    auto nextTake = std::chrono::steady_clock::now();
    flushWhile(backend.flush(), [&] {
        if (std::chrono::steady_clock::now() >= nextTake) {
            takeOne();
            nextTake += 300ms;
        }
    });
    await(backend.stop());
    while (takeOne()) {
    }
    EXPECT_EQ(queue->snapshot().interruption, std::nullopt);
    EXPECT_NEAR(heard.secondsOf(500), 1, 0.1);
}

// So too for the microphone alone: the recorder takes a block of 0.1 s every 0.5 s, a fifth of the pace of the clock,
// from a queue of a few slots that was left full for seconds before the tone ended.
TEST_F(NativeInput, AMicrophoneFlushWaitsForABacklogThatMovesOnSlowerThanItsTimeLimit) {
    NativeMicrophoneBackend backend;
    const auto queue = std::make_shared<CaptureBufferQueue>(Uuid::random(), std::nullopt, 4);
    await(backend.start(queue));
    sound.playIntoMicrophone(silence(1.5) + tone(500, 1) + silence(0.3))->wait();

    Sound heard;
    auto nextTake = std::chrono::steady_clock::now();
    flushWhile(backend.flush(), [&] {
        if (std::chrono::steady_clock::now() < nextTake)
            return;
        if (const auto packet = queue->pop())
            heard.samples.insert(heard.samples.end(), packet->samples().begin(), packet->samples().end());
        nextTake += 500ms;
    });
    queue->close();
    await(backend.stop());
    while (const auto packet = queue->pop())
        heard.samples.insert(heard.samples.end(), packet->samples().begin(), packet->samples().end());
    EXPECT_FALSE(queue->inputLost());
    EXPECT_NEAR(heard.secondsOf(500), 1, 0.1);
}

// A pause or a stop keeps what its flush gives back until the sources have stopped, which a busy machine may bring
// seconds later: what is heard meanwhile is held back, and comes once a pause taken back lets it go.
TEST_F(NativeInput, WhatIsHeardAfterAFlushIsHeldBackForAsLongAsItsResultIsKept) {
    const CaptureSourceSelection selection(CaptureSourceMode::system, Uuid::random(), "all", std::nullopt);
    SystemAudioCapture backend({selection});
    const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
    await(backend.start(queue, Uuid::random()));
    Sound heard{ApplicationAudio::format};
    const auto take = [&] {
        while (const auto packet = queue->pop())
            heard.samples.insert(heard.samples.end(), packet->audio.samples().begin(), packet->audio.samples().end());
    };
    auto held = await(backend.flush());
    const auto player = sound.playAsApplication(tone(500, 1) + silence(0.5), "Player");
    ASSERT_TRUE(waitUntil([&] {
        take();
        return player->exitStatus().has_value();
    }));
    EXPECT_LT(heard.secondsOf(500), 0.05);
    held.reset();
    flushWhile(backend.flush(), take);
    EXPECT_NEAR(heard.secondsOf(500), 1, 0.1);
}

// A flush gives up once the audio has not moved on for its time limit, as where a disk that hangs leaves the buffer
// without room: what was heard by its moment and is still with the streams is then lost at the stop, and counted, so
// that the recording is partial, and told once. A pause that is taken back lets the feed go on, which hands all of it
// on: nothing is lost then.
TEST_F(NativeInput, WhatAFlushThatGaveUpLeftUndeliveredIsCountedLostAtTheStop) {
    const CaptureSourceSelection selection(CaptureSourceMode::system, Uuid::random(), "all", std::nullopt);
    for (const bool takenBack : {false, true}) {
        SCOPED_TRACE(takenBack ? "taken back" : "kept");
        SystemAudioCapture backend({selection});
        const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random(), std::nullopt, 4);
        await(backend.start(queue, Uuid::random()));
        sound.playAsApplication(tone(500, 1) + silence(0.3), "Player")->wait();
        std::int64_t delivered = 0;
        const auto take = [&] {
            while (const auto packet = queue->pop())
                delivered += packet->audio.frames();
        };
        testing::internal::CaptureStderr();
        const auto askedFrom = systemClock()->now();
        auto flush = backend.flush();
        const auto askedBy = systemClock()->now();
        auto held = await(std::move(flush));
        // All that was heard by the moment of the flush, from the start of the epoch.
        const Instant origin(queue->snapshot().hostStart.value());
        const auto heardFrom = framesIn(askedFrom - origin, ApplicationAudio::format.sampleRate);
        const auto heardBy = framesIn(askedBy - origin, ApplicationAudio::format.sampleRate);
        if (takenBack) {
            held.reset();
            flushWhile(backend.flush(), take);
        }
        queue->close();
        await(backend.stop());
        take();
        const auto log = testing::internal::GetCapturedStderr();
        const auto lost = queue->snapshot().lostFrames;
        const std::regex lostTold("heard before a pause or a stop could not be handed on in time");
        const auto told =
            std::ranges::distance(std::sregex_iterator(log.begin(), log.end(), lostTold), std::sregex_iterator());
        if (takenBack) {
            EXPECT_EQ(lost, 0);
            EXPECT_EQ(told, 0) << log;
        } else {
            constexpr std::int64_t block = SourceCaptureBuffer::maximumFrames / 2;
            EXPECT_GE(lost + delivered, heardFrom - block) << lost;
            EXPECT_LE(lost + delivered, heardBy + block) << lost;
            EXPECT_EQ(told, 1) << log;
        }
        EXPECT_EQ(queue->snapshot().interruption, std::nullopt);
    }
}

// So too for the microphone alone, whose flush holds nothing back: the feed goes on after it gives up.
TEST_F(NativeInput, WhatTheMicrophoneFlushThatGaveUpLeftUndeliveredIsCountedLostAtTheStop) {
    for (const bool deliveredLater : {false, true}) {
        SCOPED_TRACE(deliveredLater ? "delivered later" : "never delivered");
        NativeMicrophoneBackend backend;
        const auto queue = std::make_shared<CaptureBufferQueue>(Uuid::random(), std::nullopt, 4);
        await(backend.start(queue));
        ASSERT_TRUE(waitUntil([&] { return queue->count() > 0; }));
        sound.playIntoMicrophone(tone(500, 1) + silence(0.3))->wait();
        const auto take = [&] {
            while (queue->pop()) {
            }
        };
        testing::internal::CaptureStderr();
        const auto held = await(backend.flush());
        if (deliveredLater)
            flushWhile(backend.flush(), take);
        queue->close();
        await(backend.stop());
        const auto log = testing::internal::GetCapturedStderr();
        const std::regex lostTold("the microphone heard before a pause or a stop could not be handed on in time");
        const auto told =
            std::ranges::distance(std::sregex_iterator(log.begin(), log.end(), lostTold), std::sregex_iterator());
        EXPECT_EQ(queue->inputLost(), !deliveredLater);
        EXPECT_EQ(told, deliveredLater ? 0 : 1) << log;
        EXPECT_EQ(queue->interruption(), std::nullopt);
    }
}

// A microphone whose audio comes faster than it is heard lies later on the track than the clock, as audio does after
// a hold-up whose gap was taken to be longer than it was. All that was received by the stop is kept.
TEST_F(NativeInput, AStopKeepsTheMicrophoneAudioThatLiesLaterThanTheClock) {
    const TemporaryFolder folder("fast-");
    const auto pipe = folder.path() / "microphone";
    sound.control({"load-module", "module-pipe-source", "source_name=fast", "file=" + pipe.native(), "format=float32ne",
                   "rate=48000", "channels=1"});
    const auto writer = FileDescriptor::open(pipe, O_WRONLY);
    const auto write = [&](const Sound& audio) {
        writer.write({reinterpret_cast<const char*>(audio.samples.data()), audio.samples.size() * sizeof(float)});
    };
    const CaptureSourceSelection selection(CaptureSourceMode::both, Uuid::random(), "all", "fast");
    SystemAudioCapture backend({selection});
    const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
    write(silence(0.1));
    await(backend.start(queue, Uuid::random()));
    write(tone(500, 3));

    Sound heard;
    const auto take = [&] { takeOf(*queue, CaptureSourceRole::microphone, heard); };
    // The clock has reached the tone's start, long after all of it came.
    ASSERT_TRUE(waitUntil([&] {
        take();
        return heard.secondsOf(500) > 0.2;
    }));
    flushWhile(backend.flush(), take);
    EXPECT_NEAR(heard.secondsOf(500), 3, 0.1);
}

// A program plays at once and ends its stream as soon as it is done, so either edge is easily lost: each playback
// has a tone at its start and another at its end.
TEST_F(NativeInput, ProgramsThatPlayOneAfterAnotherAreKeptFromTheirFirstToTheirLastSound) {
    const CaptureSourceSelection selection(CaptureSourceMode::system, Uuid::random(), "all", std::nullopt);
    SystemAudioCapture backend({selection});
    const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
    await(backend.start(queue, Uuid::random()));
    Sound heard{ApplicationAudio::format};
    const auto take = [&] {
        while (const auto packet = queue->pop())
            heard.samples.insert(heard.samples.end(), packet->audio.samples().begin(), packet->audio.samples().end());
    };
    constexpr int playbacks = 8;
    for (int count = 0; count < playbacks; ++count) {
        const auto player = sound.playAsApplication(tone(500, 0.5) + tone(1500, 0.5), "Player");
        ASSERT_TRUE(waitUntil([&] {
            take();
            return player->exitStatus().has_value();
        }));
    }
    flushWhile(backend.flush(), take);
    EXPECT_EQ(queue->snapshot().interruption, std::nullopt);
    // A start is heard only once the stream is open, later on a busy machine; an end loses only what the server had
    // not sent when the program went. Unmended, each end lost 15 to 25 ms.
    EXPECT_NEAR(heard.secondsOf(500), playbacks * 0.5, 0.2);
    EXPECT_NEAR(heard.secondsOf(1500), playbacks * 0.5, 0.1);
}

// The recording is stopped as soon as the program goes on after a short stop of it, as a stop asked for in the freeze
// is, and a clip ended in the freeze on an output that was muted meanwhile: what the output's monitor could not stand
// in for then is counted lost, so that the recording is partial, though the count waits for news that may be still to
// come at the stop. A busy machine may hear the clip so late that it ends before the stop: that round is played
// again, up to five times.
TEST_F(NativeInput, AStopAsTheProgramGoesOnCountsWhatAMuteInTheFreezeCost) {
    const CaptureSourceSelection selection(CaptureSourceMode::system, Uuid::random(), "all", std::nullopt);
    sound.control({"set-sink-volume", "speakers", "30%"});
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        SystemAudioCapture backend({selection});
        const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
        await(backend.start(queue, Uuid::random()));
        const TemporaryFolder folder;
        const auto clip = writeSound(folder / "clip.wav", tone(500, 0.7));
        const ChildProcess player(
            {"/bin/sh", "-c", "exec paplay --device=speakers --client-name=Player " + clip.native()});
        Sound heard{ApplicationAudio::format};
        const auto take = [&] {
            while (const auto packet = queue->pop())
                heard.samples.insert(heard.samples.end(), packet->audio.samples().begin(),
                                     packet->audio.samples().end());
        };
        ASSERT_TRUE(waitUntil([&] {
            take();
            return heard.peak() > 0.001f;
        }));
        const auto playing = folder / "playing";
        stopThisProcessWith(endingInAMutedStop(playing));
        const bool endedInTheStop = std::filesystem::exists(playing) && player.exitStatus().has_value();
        flushWhile(backend.flush(), take);
        queue->close();
        await(backend.stop());
        if (!endedInTheStop && round + 1 < rounds)
            continue;
        ASSERT_TRUE(endedInTheStop) << "it played as the stop began, and ended in it";
        EXPECT_GT(queue->snapshot().lostFrames, 0);
        return;
    }
}

// What may have played unheard is logged with its sum for the whole recording, which a pause does not begin again: in
// each part, one program's clip begins and ends while the program is stopped.
TEST_F(NativeInput, TheLoggedSumOfWhatMayHavePlayedUnheardRunsOverThePartsOfARecording) {
    const CaptureSourceSelection selection(CaptureSourceMode::system, Uuid::random(), "Player", std::nullopt);
    SystemAudioCapture backend({selection, SoundApplication{"Player", "pacat"}});
    const TemporaryFolder folder;
    const auto clip = writeSound(folder / "clip.wav", tone(500, 2));
    testing::internal::CaptureStderr();
    for (int part = 0; part < 2; ++part) {
        const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
        await(backend.start(queue, Uuid::random()));
        const ChildProcess played(
            {"/bin/sh", "-c", "sleep 2; exec paplay --device=speakers --client-name=Player " + clip.native()});
        stopThisProcessFor(6s);
        ASSERT_TRUE(waitUntil([&] {
            while (queue->pop()) {
            }
            return queue->snapshot().lostFrames > ApplicationAudio::format.sampleRate;
        }));
        await(backend.stop());
    }
    const auto log = testing::internal::GetCapturedStderr();
    std::vector<std::pair<double, double>> told;
    const std::regex unheard(R"(([0-9.]+) s of the system audio may have played unheard, ([0-9.]+) s in all)");
    for (auto found = std::sregex_iterator(log.begin(), log.end(), unheard); found != std::sregex_iterator(); ++found)
        told.emplace_back(std::stod((*found)[1]), std::stod((*found)[2]));
    ASSERT_GE(told.size(), 2U) << log;
    double sum = 0;
    for (const auto& [part, inAll] : told) {
        sum += part;
        EXPECT_NEAR(inAll, sum, 0.02) << log;
    }
}

// A player pauses its own playback, and the user pauses or stops the recording at once after: all that it played
// until then is kept, to its last frame, and the paused stream holds up no flush. The server goes on sending silence
// for it, after the last of its sound. Of the whole system and of that one program.
TEST_F(NativeInput, WhatAPlayerPlayedBeforeItPausedItselfIsKeptByAFlushAtOnceAfter) {
    for (const auto& application :
         {std::optional<SoundApplication>(), std::optional(SoundApplication{"Player", "corking-player"})}) {
        SCOPED_TRACE(application ? "one program" : "the whole system");
        const CaptureSourceSelection selection(CaptureSourceMode::system, Uuid::random(), "Player", std::nullopt);
        SystemAudioCapture backend({selection, application});
        const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
        await(backend.start(queue, Uuid::random()));
        Sound heard{ApplicationAudio::format};
        const auto take = [&] {
            while (const auto packet = queue->pop())
                heard.samples.insert(heard.samples.end(), packet->audio.samples().begin(),
                                     packet->audio.samples().end());
        };
        sound.listen();
        ChildProcess player({Path(ORVANE_BIN_DIR) / "corking-player", "speakers", "Player", "500", "20"});
        ASSERT_TRUE(waitUntil([&] {
            take();
            return heard.secondsOf(500) > 1;
        }));
        player.signal(SIGUSR1);
        ASSERT_TRUE(waitUntil([&] { return sound.control({"list", "sink-inputs"}).contains("Corked: yes"); }));
        const auto clock = systemClock();
        const auto flushedFrom = clock->now();
        flushWhile(backend.flush(), take);
        // One held up by the paused stream would wait for its time limit, ten seconds; on a busy machine a flush that
        // is not held up takes two at most.
        EXPECT_LT(clock->now() - flushedFrom, 5s);
        const auto played = sound.heard().trimmed();
        EXPECT_NEAR(heard.trimmed().seconds(), played.seconds(), 0.002);
        await(backend.stop());
        player.signal(SIGKILL);
        player.wait();
    }
}

// A call that plays already when the recording begins is heard from the recording's first frame, with or without the
// microphone, whose first audio comes before the playback's stream is open: the recording begins where all are heard,
// or what the system track lacks of it is counted lost. Unmended, its first 20 to 200 ms were silent, and not counted.
TEST_F(NativeInput, APlaybackThatPlaysAlreadyIsHeardFromTheFirstFrame) {
    for (const auto mode : {CaptureSourceMode::system, CaptureSourceMode::both}) {
        SCOPED_TRACE(mode == CaptureSourceMode::system ? "the system" : "both sources");
        const auto call = sound.playAsApplication(tone(500, 20), "Call");
        sound.listen();
        ASSERT_TRUE(waitUntil([&] { return sound.heard().secondsOf(500) > 0.1; }));
        const CaptureSourceSelection selection(
            mode, Uuid::random(), "all",
            mode == CaptureSourceMode::both ? std::optional(std::string(sound.microphone)) : std::nullopt);
        SystemAudioCapture backend({selection});
        const auto queue = std::make_shared<SourceCaptureBuffer>(selection, Uuid::random());
        await(backend.start(queue, Uuid::random()));
        Sound heard{ApplicationAudio::format};
        const auto take = [&] { takeOf(*queue, CaptureSourceRole::system, heard); };
        ASSERT_TRUE(waitUntil([&] {
            take();
            return heard.seconds() > 0.5;
        }));
        flushWhile(backend.flush(), take);
        await(backend.stop());
        const auto channel = heard.channel(0);
        const auto first = std::ranges::find_if(channel.samples, [](float sample) { return std::abs(sample) > 0.05f; });
        const auto silentFrames = first - channel.samples.begin();
        // A tone of 500 Hz is below that level for a twentieth of its period around each crossing.
        constexpr std::int64_t crossing = 48;
        EXPECT_LE(silentFrames, queue->snapshot().lostFrames + crossing);
    }
}

} // namespace
} // namespace orvane::test
