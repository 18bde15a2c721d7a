/*
 * Drives the settings window through leftover capture pieces and through a live recording. Each
 * leftover test launches once to reach the library's paths, plants remnants there, and launches
 * again so that the privacy page lists them. Results are checked both in the window's texts and in
 * the library's files.
 */
#include "app/capture/CaptureTexts.h"
#include "local/capture/SourceArchiveFiles.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/SmallDisk.h"
#include "support/ui/SettingsTest.h"

#include <QComboBox>

namespace orvane::test {
namespace {

class CaptureSettingsJourney : public SettingsTest {
protected:
    // The body runs before the members are destroyed, so the program ends while its sound server
    // is still there.
    ~CaptureSettingsJourney() override {
        application.reset();
        app.quit();
    }

    const SafeLibraryPaths& paths() { return app->captures.library()->paths(); }

    // An archive whose journal cannot be read, with `bytes` of audio.
    Uuid leaveRemnant(std::size_t bytes) {
        const Uuid id = Uuid::random();
        // Nothing is written into the journal, and that makes the piece a leftover instead of a
        // recording.
        paths().create(sourceJournalPath(id), false);
        SourceArchiveFiles::createOwned(paths(), SourceArchiveFiles::finalPath(id, SourceTrackKind::microphone), id)
            .write(std::string(bytes, 'x'));
        return id;
    }

    PrivateSoundServer sound;
};

TEST_F(CaptureSettingsJourney, LeftoverPiecesAreListedAndDeletedAfterAConfirmation) {
    launch();
    // One size for each unit, in steps of 1000: 999'600 rounds to 1 MB rather than 1000 KB, and
    // 48'200 to 48 KB. The total of 1'048'312 still reads 1 MB.
    const std::vector ids{leaveRemnant(999'600), leaveRemnant(48'200), leaveRemnant(512)};
    launch();
    openSettings(SettingsPage::privacy);
    for (const char* text : {"未能恢复成录音", "1 MB", "48 KB", "512 字节"})
        EXPECT_TRUE(shows(settings(), text));
    settings().resize(840, 860);
    screenshot(settings(), "settings-remnants");

    click(settings(), "全部删除…");
    EXPECT_TRUE(shows(openSheet(), "删除 3 份未恢复的片段？\n将释放 1 MB。"));
    // Return must not delete: after the single deletion that follows, two of the three pieces are
    // still expected.
    press("Return");
    click(settings(), "删除这份片段");
    click(openSheet(), "删除");
    // The deletion has to be waited for, and the block below calls back(), which needs a piece to
    // be left.
    ASSERT_TRUE(waitUntil([&] { return app->captureRemnants.remnants().size() == 2; }));

    {
        // Someone takes the last of them while the question is open.
        click(settings(), "全部删除…");
        // The lease lasts until the end of the block, so this piece outlives the deletion of all
        // and can be deleted after the next launch.
        const auto inUse = paths().lease(captureLockPath(app->captureRemnants.remnants().back().id));
        click(openSheet(), "删除");
        EXPECT_TRUE(shows(settings(), "部分片段未能删除，请结束录音或其他任务后重试。"));
    }
    launch();
    openSettings(SettingsPage::privacy);
    click(settings(), "删除这份片段");
    click(openSheet(), "删除");
    EXPECT_TRUE(hides(settings(), "未恢复的录音片段"));
    for (const Uuid& id : ids)
        EXPECT_TRUE(SourceArchiveFiles::rawFiles(paths(), id).empty() && !paths().hasEntry(sourceJournalPath(id)));
}

// A library opened under a read-only bind still shows its leftover pieces, and says why one cannot be deleted.
TEST_F(CaptureSettingsJourney, LeftoverPiecesOfAReadOnlyLibraryAreListedAndTheirDiscardNamesIt) {
    launch();
    const Uuid id = leaveRemnant(48'200);
    // Bound only after the remnant is written, and released before the fixture's destructor ends
    // the program.
    const ReadOnlyBind bound(app.services.libraryFolder);
    launch();
    openSettings(SettingsPage::privacy);
    EXPECT_TRUE(shows(settings(), "未能恢复成录音"));
    click(settings(), "删除这份片段");
    click(openSheet(), "删除");
    EXPECT_TRUE(shows(settings(), "部分片段未能删除，请结束录音或其他任务后重试。资料库所在位置只读。"));
    EXPECT_TRUE(shows(settings(), "未能恢复成录音"));
    screenshot(settings(), "settings-remnants-read-only");
    EXPECT_TRUE(paths().hasEntry(sourceJournalPath(id)));
}

TEST_F(CaptureSettingsJourney, ThePagesFollowARecordingMadeWithoutAKeyring) {
    launch();
    // Gives the privacy page a delete button, which must be disabled during the recording.
    leaveRemnant(1);
    launch();
    openSettings(SettingsPage::recording);
    pick(settings(), "默认音源", "系统音频");
    EXPECT_EQ(app->capture.captureSourceMode(), CaptureSourceMode::system);
    // Back to the microphone, as the recording below starts from this default.
    pick(settings(), "默认音源", "麦克风");

    click(window(), "开始录音");
    ASSERT_TRUE(waitUntil([&] { return app->capture.controller().snapshot().duration() > 0.2; }));
    EXPECT_FALSE(find<QComboBox>(settings(), "默认音源").isEnabled());
    openSettings(SettingsPage::general);
    EXPECT_TRUE(shows(settings(), statusLabel(CaptureStatus::recording)));
    openSettings(SettingsPage::privacy);
    EXPECT_TRUE(shows(settings(), "已授权"));
    EXPECT_FALSE(find(settings(), "删除这份片段").isEnabled());

    // Opening the window reads the settings again, which must not disturb the recording.
    settings().close();
    openSettings(SettingsPage::general);
    click(window(), "完成录音");
    EXPECT_TRUE(waitUntil([&] { return app.visibleTitles().size() == 1; }));

    sound.stop();
    openSettings(SettingsPage::privacy);
    EXPECT_TRUE(shows(settings(), "麦克风\n不可用"));
}

} // namespace
} // namespace orvane::test
