/*
 * Drives the player through its window and checks both what it displays and what a private sound
 * server hears. Each test launches with generated tones, whose known pitch and length turn the
 * captured sound into a measure of speed, pitch and starting point. Capture is switched on just
 * before playing starts and read once playback has ended.
 */
#include "support/platform/PrivateSoundServer.h"
#include "support/ui/WindowTest.h"

namespace orvane::test {
namespace {

class PlaybackJourney : public WindowTest {
protected:
    void launchWith(const Sound& sound) {
        launch();
        app.addRecording("产品周会", sound);
        clickRow("产品周会");
        // The waveform takes clicks and keys only once it has shown the recording, a turn after the state has it.
        ASSERT_TRUE(waitUntil([&] {
            const QWidget* waveform = findNow(window(), "播放位置");
            return app->playback.available() && app->selectionAudio.waveform() && waveform &&
                   !waveform->accessibleDescription().isEmpty();
        }));
    }

    // The fraction runs from the left edge and is cut to a whole pixel, so a position reached this
    // way needs a tolerance.
    void clickWaveform(double fraction) {
        QWidget& waveform = find(window(), "播放位置");
        clickAt(waveform, {int(waveform.width() * fraction), waveform.height() / 2});
    }

    bool reaches(PlaybackStatus status) {
        return waitUntil([&] { return app->playback.snapshot().status == status; });
    }
};

TEST_F(PlaybackJourney, DoubleSpeedHalvesTheTimeAndKeepsThePitch) {
    PrivateSoundServer server;
    launchWith(tone(440, 10));
    click(window(), "播放速度 1 倍");
    screenshot(window(), "speed-menu");
    choose("2×");
    EXPECT_TRUE(shows(window(), "2.0×"));
    server.listen();
    press("Space");
    ASSERT_TRUE(reaches(PlaybackStatus::ended));
    const Sound heard = server.heard();
    // Ten seconds at double speed last five; merely playing the samples faster would also raise
    // the tone to 880 Hz.
    EXPECT_NEAR(heard.secondsOf(440), 5, 0.3);
    EXPECT_NEAR(heard.pitch(), 440, 5);
}

TEST_F(PlaybackJourney, AClickSeeksAndEnhancementKeepsThePosition) {
    PrivateSoundServer server;
    launchWith(tone(440, 8, {48000, 1}, 0.2f) + silence(1) + tone(880, 1));
    // The recording lasts 8 + 1 + 1 = 10 seconds, so this lands at 3.6, and Right adds five to
    // give 8.6, inside the silence.
    clickWaveform(0.36);
    EXPECT_TRUE(shows(window(), "00:03"));
    screenshots("player");
    press("Right");
    EXPECT_TRUE(shows(window(), "00:08"));

    click(window(), "开启人声增强");
    find(window(), "关闭人声增强");
    EXPECT_NEAR(app->playback.snapshot().position, 8.6, 0.05);
    server.listen();
    click(window(), "播放");
    ASSERT_TRUE(reaches(PlaybackStatus::ended));
    const Sound heard = server.heard();
    // From 8.6 only 0.4 seconds of silence and the whole 880 Hz second remain; a restart or lost
    // seek would let 440 Hz through.
    EXPECT_LT(heard.secondsOf(440), 0.1);
    EXPECT_NEAR(heard.secondsOf(880), 1, 0.2);
}

TEST_F(PlaybackJourney, WithoutASoundServerPlayingSaysSo) {
    launchWith(tone(440, 1));
    click(window(), "播放");
    EXPECT_TRUE(shows(window(), "声音服务不可用，播放失败，音频文件未修改"));
    screenshot(window(), "player-error");
}

TEST_F(PlaybackJourney, WithNothingToPlayTheBarStaysDisabledAndSaysWhy) {
    launch();
    app.addRecording("产品周会", tone(440, 3));
    app->session.library()->softDelete(app.addRecording("旧会议", tone(440, 3)));
    // The deletion went straight to the library, so the browser is refreshed before its list is
    // used.
    app.run(app->browser.refresh());
    const auto expectIdle = [&](const char* reason) {
        EXPECT_TRUE(shows(window(), reason));
        find(window(), "播放器，无可用音频");
        EXPECT_TRUE(shows(window(), "  /  --:--"));
        for (const char* control : {"播放", "后退 15 秒", "前进 15 秒", "开启人声增强"})
            EXPECT_FALSE(find(window(), control).isEnabled()) << control;
    };
    expectIdle("未包含音频");
    screenshots("player-nothing-selected");

    click(window(), "筛选、排序与说话人库");
    choose("最近删除（1）");
    clickRow("旧会议");
    expectIdle("最近删除中的音频保留");
    screenshots("player-recently-deleted");
}

} // namespace
} // namespace orvane::test
