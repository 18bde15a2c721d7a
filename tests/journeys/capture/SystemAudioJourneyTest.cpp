#include "CaptureJourney.h"
#include "platform/sound/SoundServer.h"
#include "support/platform/LateNews.h"
#include "support/platform/Meanwhile.h"

#include <cmath>
#include <sstream>

namespace orvane::test {
namespace {

using enum CaptureSourceMode;
using testing::HasSubstr;
using testing::Not;

TEST_F(CaptureJourney, BothSourcesAreMixedInStepAndKeptApart) {
    launch();
    // What is played into the room is heard twice at the same moment: by the microphone, and as a program's sound.
    const auto room = sound.playIntoMicrophone(silence(120));
    record(both);
    recordFor(0.5);
    waitForEnd(*sound.playIntoMicrophone(silence(0.7) + clicks(24'000, {12'000})));
    click(window(), "暂停");
    waitFor(CaptureStatus::paused);
    click(window(), "继续");
    recordFor(0.3);
    auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_NEAR(soundOf(*item, CaptureSourceRole::microphone).peakFrame(),
                soundOf(*item, CaptureSourceRole::system).peakFrame(), 0.1 * 48'000);

    const auto speaker = sound.playIntoMicrophone(tone(voice, 120, {48000, 1}, 0.3f));
    const auto caller = sound.playAsApplication(tone(call, 120, {44100, 2}, 0.3f), "Call");
    record(both, "Call");
    recordFor(2);
    screenshot(window(), "capture-both");
    item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    const Sound mix = soundOf(*item);
    const Sound near = soundOf(*item, CaptureSourceRole::microphone);
    const Sound far = soundOf(*item, CaptureSourceRole::system);
    EXPECT_GT(mix.slice(1.5, 1.55).amplitudeAt(voice), 0.05);
    EXPECT_GT(mix.slice(1.5, 1.55).amplitudeAt(call), 0.05);
    EXPECT_GT(near.secondsOf(voice), 1.5);
    EXPECT_LT(near.secondsOf(call), trace);
    EXPECT_GT(far.secondsOf(call), 1.5);
    EXPECT_LT(far.secondsOf(voice), trace);
    EXPECT_EQ(near.frames(), far.frames());

    const TemporaryFolder folder;
    for (const auto& [entry, track] : {std::pair{"导出麦克风单轨…", &near}, {"导出系统音频单轨…", &far}}) {
        click(window(), "分享与导出");
        choose(entry);
        ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); }));
        const std::string name = app->exports.request()->suggestedName;
        app->exports.answer(ExportFlow::Answer{folder / name});
        ASSERT_TRUE(shows(window(), "已导出到“" + name));
        EXPECT_TRUE(readSound(folder / name).samples == track->samples) << entry;
    }
}

// What is played into the room is heard by the microphone and as a program's sound. Without a server nothing is heard
// of either, and both sources keep that time as silence: lost time, not one source alone.
TEST_F(CaptureJourney, BothSourcesComeBackWithARestartedSoundServerEachWithItsGap) {
    launch();
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120, {48000, 1}, 0.3f));
    record(both);
    recordFor(1);
    sound.stop();
    const Instant stopped = now();
    // Of the system nothing is heard either meanwhile.
    EXPECT_TRUE(shows(window(), "声音服务已断开，恢复后自动继续"));
    recordFor(1);
    EXPECT_THAT(visibleText(window()), Not(HasSubstr("正在继续录制系统音频")));
    EXPECT_THAT(visibleText(window()), Not(HasSubstr("麦克风已断开")));
    screenshot(window(), "capture-server-away");
    sound.start();
    EXPECT_TRUE(hides(window(), "声音服务已断开"));
    EXPECT_TRUE(hides(window(), "麦克风已断开"));
    // The microphone is heard again once its stream is open, a moment after the server answers. A program's sound is
    // heard from when its playback is followed, which a busy machine may do late: the call begins after a pause.
    ASSERT_TRUE(waitUntil([&] { return sound.isRecorded(sound.microphone); }));
    const Instant calling = now();
    waitForEnd(*sound.playIntoMicrophone(silence(0.5) + tone(call, 1, {48000, 1}, 0.3f) + silence(0.3)));
    EXPECT_EQ(controller().snapshot().status, CaptureStatus::recording);

    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    const Sound near = soundOf(*item, CaptureSourceRole::microphone);
    const Sound far = soundOf(*item, CaptureSourceRole::system);
    EXPECT_TRUE(shows(window(), "录音可能不完整，已保存可用音频。"));
    EXPECT_NEAR(far.seconds(), item->recording.duration, 0.1);
    EXPECT_NEAR(near.seconds(), far.seconds(), 0.1);
    // The voice stops where the server went, and the call comes at least as long after that as the clock says.
    for (const Sound* track : {&near, &far}) {
        EXPECT_GT(track->slice(0, 1).secondsOf(voice), 0.9);
        const auto voices = track->spansOf(voice, 0.5);
        ASSERT_FALSE(voices.empty());
        const auto called = track->slice(voices.front().second, track->seconds()).spanOf(call);
        ASSERT_TRUE(called);
        EXPECT_GT(called->first, toSeconds(calling - stopped) + 0.5 - 0.1);
    }
    const Sound nearCall = near.slice(1.5, near.seconds());
    const Sound farCall = far.slice(1.5, far.seconds());
    EXPECT_NEAR(nearCall.secondsOf(call), 1, 0.15);
    // All that followed the start of the program's stream.
    ASSERT_TRUE(nearCall.spanOf(call) && farCall.spanOf(call));
    EXPECT_NEAR(farCall.spanOf(call)->second, nearCall.spanOf(call)->second, 0.1);
    EXPECT_NEAR(farCall.secondsOf(call), farCall.spanOf(call)->second - farCall.spanOf(call)->first, 0.1);
}

// What a program plays is the meeting, not what the user chose to hear of it: with two outputs and with six, the user
// turns the speakers down and mutes them during a call, and the recording keeps the call at the level it played. The
// outputs on which nothing plays sleep meanwhile, as the server lets them.
TEST_F(CaptureJourney, SystemAudioKeepsTheLevelThatItPlaysWhateverTheOutputsVolumeAndLetsIdleOutputsSleep) {
    sound.control({"load-module", "module-suspend-on-idle", "timeout=1"});
    launch();
    for (const int outputs : {2, 6}) {
        SCOPED_TRACE(fmt::format("{} outputs", outputs));
        // The second time, four more beside the two there were.
        for (int output = outputs == 6 ? 2 : outputs; output < outputs; ++output)
            sound.control({"load-module", "module-null-sink", fmt::format("sink_name=output{}", output)});
        sound.control({"set-sink-volume", "speakers", "100%"});
        sound.control({"set-sink-mute", "speakers", "0"});
        record(system);
        // The program's streams on them keep none awake. The room, which the microphone hears, may be kept so by
        // that.
        const auto sleeping = [&] {
            std::istringstream sinks(sound.control({"list", "short", "sinks"}));
            int count = 0;
            for (std::string line; std::getline(sinks, line);)
                count += line.ends_with("SUSPENDED") && !line.contains("\troom\t") ? 1 : 0;
            return count;
        };
        ASSERT_TRUE(waitUntil([&] { return sleeping() == outputs - 1; })) << sound.control({"list", "short", "sinks"});
        const auto caller = sound.playAsApplication(tone(call, 6), "Call");
        recordFor(1.5);
        sound.control({"set-sink-volume", "speakers", "30%"});
        recordFor(1.5);
        sound.control({"set-sink-mute", "speakers", "1"});
        recordFor(1.5);
        sound.control({"set-sink-volume", "speakers", "20%"});
        waitForEnd(*caller);
        recordFor(0.5);
        const auto item = finish();
        EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
        const Sound far = soundOf(*item, CaptureSourceRole::system).trimmed();
        EXPECT_NEAR(far.secondsOf(call), 6, 0.05);
        double sum = 0;
        for (const float sample : far.channel(0).samples)
            sum += sample * sample;
        // In decibels from the tone's level as it was played.
        const double level = 10 * std::log10(sum / static_cast<double>(far.frames()) / (0.5 * 0.5 / 2));
        EXPECT_NEAR(level, 0, 1);
    }
}

// Nothing at all is heard while no server answers, and the silence that stands for it makes the recording incomplete.
TEST_F(CaptureJourney, SystemAudioWithoutASoundServerIsSavedAsPossiblyIncomplete) {
    launch();
    const auto player = sound.playAsApplication(tone(voice, 60), "Player");
    record(system);
    recordFor(1);
    sound.stop();
    EXPECT_TRUE(shows(window(), "声音服务已断开，恢复后自动继续"));
    recordFor(1);
    EXPECT_EQ(finish()->local.captureKind, CaptureSaveKind::partial);
}

// The server moves a program's sound to another output when its own goes, and the recording follows it there. The
// playback's stream ends with the move, and a busy machine opens the next one late: the call is heard throughout all
// the same, from its first moment in the recording to the end, but for what the recording counted and told, which saves
// it as possibly incomplete. The call goes to the room, which the microphone hears: a busy server that takes its time
// to remove the speakers plays the call nowhere meanwhile, until the microphone hears it. Where the two streams meet,
// each laid along the clock by its own arrivals, a moment may go.
TEST_F(CaptureJourney, SystemAudioFollowsAProgramWhoseOutputIsRemoved) {
    launch();
    LoggedMeanwhile logged;
    const auto caller = sound.playAsApplication(tone(call, 120), "Call");
    record(both);
    recordFor(1);
    const Instant removing = now();
    sound.removeOutput("speakers");
    const double removal = toSeconds(now() - removing);
    recordFor(2);
    EXPECT_EQ(app->notice.text(), std::nullopt);

    const auto item = finish();
    const Sound far = soundOf(*item, CaptureSourceRole::system);
    const auto inTheRoom = soundOf(*item, CaptureSourceRole::microphone).spanOf(call);
    const double unheard = logged.unheardSeconds();
    EXPECT_EQ(item->local.captureKind, unheard > 0 ? CaptureSaveKind::partial : CaptureSaveKind::complete);
    ASSERT_TRUE(inTheRoom);
    const auto calls = far.spansOf(call, trace);
    ASSERT_FALSE(calls.empty());
    EXPECT_GT(calls.back().second, far.seconds() - trace);
    double missing = 0;
    for (std::size_t next = 1; next < calls.size(); ++next) {
        const double from = calls[next - 1].second;
        const double until = calls[next].first;
        const bool playedNowhere = until < inTheRoom->first + trace && until - from < removal + trace;
        missing += playedNowhere ? 0 : until - from;
    }
    EXPECT_LE(missing, unheard + trace);
}

// A loopback that copies what the speakers play to a second output, as a user hears one output on two devices, is a
// relay: the whole system keeps each sound once, and not again as the copy comes out of the second output.
TEST_F(CaptureJourney, AnOutputCopiedToAnotherIsRecordedOnce) {
    launch();
    sound.control({"load-module", "module-null-sink", "sink_name=second", "rate=48000", "norewinds=1"});
    sound.control({"load-module", "module-loopback", "source=speakers.monitor", "sink=second", "latency_msec=1500"});
    for (const auto mode : {system, both}) {
        SCOPED_TRACE(rawValue(mode));
        record(mode);
        recordFor(0.3);
        waitForEnd(*sound.playAsApplication(tone(call, 1) + silence(2.5), "Call"));
        const auto item = finish();
        EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
        EXPECT_NEAR(soundOf(*item, CaptureSourceRole::system).secondsOf(call), 1, 0.05);
    }
}

// What is played into the room is a program's playback that the microphone hears too, and a pause cuts both alike.
// Each playback is followed as soon as the server tells of it, so its first tone is recorded from the start, and a
// pause is timed by how long it has played. A busy machine may still lose a few milliseconds at an end, which the
// sound server had not sent when the playback went.
TEST_F(CaptureJourney, ProgramsThatEndOrAreCutByAPauseKeepAllThatWasHeard) {
    launch();
    record(both);
    recordFor(0.3);
    const Sound playback = tone(voice, 1) + tone(call, 0.5);
    for (int count = 0; count < 3; ++count)
        waitForEnd(*sound.playIntoMicrophone(playback));
    click(window(), "暂停");
    waitFor(CaptureStatus::paused);
    click(window(), "继续");
    waitFor(CaptureStatus::recording);
    click(window(), "暂停");
    waitFor(CaptureStatus::paused);
    click(window(), "继续");
    waitFor(CaptureStatus::recording);
    {
        const auto player = sound.playIntoMicrophone(tone(voice, 0.5) + tone(music, 10));
        // A busy machine starts a player late and records in bursts, so seconds recorded are not seconds played: the
        // pause comes once the player has played for a while, by the clock that it plays by.
        ASSERT_TRUE(waitUntil([&] { return !sound.control({"list", "short", "sink-inputs"}).empty(); }));
        const auto playing = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - playing > 2s; }));
        recordFor(0.3);
        click(window(), "暂停");
        waitFor(CaptureStatus::paused);
    }
    click(window(), "继续");
    waitFor(CaptureStatus::recording);
    recordFor(0.3);

    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    const Sound near = soundOf(*item, CaptureSourceRole::microphone);
    const Sound far = soundOf(*item, CaptureSourceRole::system);
    // Of the first tones of the four playbacks, 3.5 s, less than 0.1 s each is lost: a recorder that attached to each
    // new playback half a second late would lose 2 s.
    EXPECT_GT(far.secondsOf(voice), 3.5 - 0.3);
    EXPECT_NEAR(far.secondsOf(call), 1.5, 0.05);
    EXPECT_GT(near.secondsOf(music), 0.2);
    EXPECT_NEAR(far.secondsOf(music), near.secondsOf(music), 0.03);
}

// The other program plays a pure tone on the same output, so that where the sound thread comes late to the news of the
// picked program's next playback, or is held up as its last one ends, nothing can tell what that playback played then:
// the recording counts it lost and says so.
TEST_F(CaptureJourney, OnlyThePickedApplicationIsRecordedAndItsPauseIsSilence) {
    launch();
    auto caller = sound.playAsApplication(tone(call, 120), "Call");
    const auto player = sound.playAsApplication(tone(music, 120), "Music");
    record(CaptureSourceMode::system, "Call");
    // The recorder's own connection, whose thread tells it of each playback.
    const auto server = SoundServer::connect();
    recordFor(1);
    const Instant hangingUp = now();
    caller.reset();
    const Instant hungUp = now();
    recordFor(1.7);
    const LateNewsOfPlaybacks late(*server);
    LoggedMeanwhile logged;
    const Instant calling = now();
    waitForEnd(*sound.playAsApplication(tone(call, 1) + silence(0.3), "Call"));
    const Instant exited = now();
    // From a moment before the caller went, as its last audio came before that.
    const bool heldUp = heldUpBetween(*server, hangingUp - Duration(500ms), now());

    const auto item = finish();
    const Sound audio = soundOf(*item);
    const bool toldLost = (late.toldLate() || heldUp) && item->local.captureKind == CaptureSaveKind::partial;
    if (!toldLost)
        EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_EQ(item->sourceCapture->timeline.selection().scopeLabel(), "所选应用音频");
    EXPECT_LT(audio.secondsOf(music), trace);
    // The calls are found where they lie, and the pause and the second call are measured by the clock.
    const auto calls = audio.spansOf(call, 0.5);
    ASSERT_FALSE(calls.empty());
    ASSERT_LE(calls.size(), 2u);
    const auto first = calls.front();
    const auto second = calls.size() == 2 ? std::optional(calls.back()) : std::nullopt;
    EXPECT_GT(first.second - first.first, 0.6);
    const double resumed = second ? second->first : audio.seconds();
    EXPECT_GT(resumed - first.second, toSeconds(calling - hungUp) - 0.1);
    EXPECT_LT(audio.slice(first.second + trace, resumed - trace).peak(), 0.001);
    if (second) {
        EXPECT_GT(second->first, placeOf(calling).first - 0.1);
        EXPECT_LT(second->second, placeOf(exited).second + 0.1);
    }
    const double heard = second ? audio.slice(second->first, audio.seconds()).secondsOf(call) : 0;
    const double unheard = logged.unheardSeconds();
    if (late.toldLate() && toldLost) {
        // What its stream missed of the call's beginning, or of all of it, is counted.
        EXPECT_LT(heard, 1.3);
        EXPECT_GT(heard + unheard, 1 - 0.05);
    } else {
        EXPECT_NEAR(heard, 1, 0.3);
    }
}

TEST_F(CaptureJourney, TheWholeSystemLeavesOutOurOwnPlayback) {
    launch();
    const Uuid earlier = app.addRecording("音乐", tone(music, 60));
    record(CaptureSourceMode::system);
    sound.listen();
    const auto token = app->playback.clear();
    app.run(
        app->playback.load(app->session.library()->playbackAudio(earlier), app->browser.items().front()->local, token));
    app->playback.toggle();
    ASSERT_TRUE(waitUntil([&] { return sound.heard().secondsOf(music) > 0.5; }));
    waitForEnd(*sound.playAsApplication(tone(call, 1) + silence(0.3), "Call"));
    const Sound audio = soundOf(*finish());
    EXPECT_LT(audio.secondsOf(music), trace);
    EXPECT_NEAR(audio.secondsOf(call), 1, 0.3);
}

TEST_F(CaptureJourney, SystemAudioGoesOnWithoutTheMicrophoneUntilAnotherIsPluggedIn) {
    launch();
    const auto caller = sound.playAsApplication(tone(call, 120), "Call");
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    record(both, "Call");
    recordFor(1);
    sound.unplugMicrophone();
    EXPECT_TRUE(shows(window(), "麦克风已断开，正在继续录制系统音频"));
    recordFor(1.5);
    sound.plugMicrophone("Headset");
    EXPECT_TRUE(shows(window(), "麦克风已断开，已切换到“Headset”继续录音"));
    recordFor(1);

    const auto item = finish();
    const Sound near = soundOf(*item, CaptureSourceRole::microphone);
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    EXPECT_TRUE(shows(window(), "部分时段仅有一路声音"));
    EXPECT_GT(soundOf(*item, CaptureSourceRole::system).secondsOf(call), 3);
    EXPECT_GT(near.secondsOf(voice), 1.2);
    EXPECT_LT(near.secondsOf(call), trace);
}

TEST_F(CaptureJourney, BackingOutOfThePickerRecordsNothingAndAMissingMicrophoneIsReported) {
    launch();
    const auto caller = sound.playAsApplication(silence(120), "腾讯会议");
    const auto player = sound.playAsApplication(silence(120), "Firefox");
    app->capture.setCaptureSourceMode(both);
    for (const Action& backOut :
         std::vector<Action>{[] { click(openSheet(), "取消"); }, [&] { app->capture.stopCapture(); }}) {
        click(window(), "开始录音");
        app->capture.startCapture();
        openSheet();
        EXPECT_TRUE(shows(window(), "准备录音"));
        ASSERT_TRUE(waitUntil([&] { return app->capture.sourcePicker().applications().size() == 2; }));
        screenshot(window(), "capture-picker");
        backOut();
        EXPECT_TRUE(hides(window(), "选择要录制的声音"));
        EXPECT_TRUE(shows(window(), "开始新录音"));
        EXPECT_EQ(app->notice.text(), std::nullopt);
    }
    sound.unplugMicrophone();
    click(window(), "开始录音");
    EXPECT_TRUE(shows(window(), "音源选择未完成，未开始录音或外发"));
    EXPECT_TRUE(rows().empty());
}

} // namespace
} // namespace orvane::test
