/*
 * Drives the provider settings of a running TestApp from typed draft to stored configuration, then
 * checks what the user is told and what is kept. A test fills a draft through the settings
 * controller, saves it, and reads the notice, the page status, the saved providers or the number
 * of keyring items. Saves and cleanups finish later, so tests wait on a future or for the
 * providers to go idle before looking. A test that makes no PrivateKeyring runs without a usable
 * system keyring, and relaunching the app shows what was really stored.
 */
#include "app/providers/DraftEdits.h"
#include "local/library/LocalLibrary.h"
#include "local/providers/NativeModelCatalog.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/summary/SummaryTransport.h"
#include "platform/database/DatabaseQueue.h"
#include "support/app/TestApp.h"
#include "support/core/TestProviders.h"
#include "support/platform/LoopbackServer.h"
#include "support/platform/PrivateKeyring.h"
#include "support/platform/SmallDisk.h"

namespace orvane::test {
namespace {

using enum ProviderPurpose;

// Each test gets a new fixture and so its own app. A keyring made in a test body comes after the
// app has been constructed and is gone before the app is destroyed.
struct Settings : testing::Test {
    ProviderSettingsController& settings() { return app->settings; }
    // No notice reads as an empty string, so comparing with "" checks that nothing is being said.
    std::string notice() { return app->providers.notice() ? app->providers.notice()->message() : ""; }
    void settle() {
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(waitUntil([&] { return !app->providers.isBusy(); }));
    }
    bool answer(const Future<bool>& future) {
        // get() is reached only once the future has settled. A future that does not settle in time
        // gives false, just like a refused save, so the notice is what tells the two apart.
        return waitUntil([&] { return future.isSettled(); }) && future.get();
    }

    // The secret goes in last because a change of address clears a typed key.
    void edit(const ProviderFields& fields, const std::string& secret = "sk-very-secret") {
        settings().configure(fields.purpose);
        settings().update([&](ProviderDraft& draft) { draft.fields = fields; });
        settings().setEditingSecret(secret);
    }
    void configure(const ProviderFields& fields) {
        edit(fields);
        ASSERT_TRUE(answer(settings().save())) << notice();
    }
    void execute(std::string_view sql) {
        // Writes to the library behind the settings controller, which lets a test plant a state
        // that the controller would not produce itself.
        app->session.library()->database().write([&](SQLiteDatabase& database) { database.execute(sql); });
    }

    TestApp app;
};

TEST_F(Settings, ASavedKeyIsInTheKeyringAloneAndIsSentAfterARestart) {
    PrivateKeyring keyring;
    // Capture starts before the save so that both the save and the later fetch are searched for
    // the key.
    testing::internal::CaptureStderr();
    configure(compatibleFields(summary));
    EXPECT_EQ(notice(), "配置已保存");
    EXPECT_FALSE(settings().dirty());
    EXPECT_EQ(keyring.itemCount(), 1u);
    // Searches the raw bytes of every regular file under the app's home, the library included, so
    // a plain copy of the key anywhere there fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.home.path()))
        EXPECT_FALSE(entry.is_regular_file() && readFile(entry).contains("sk-very-secret")) << entry;

    // With both the keyring and the app restarted, the key sent below has to come from what was
    // stored.
    keyring.restart();
    app.launch();
    EXPECT_EQ(settings().status(summary), "已配置 · 未测试");
    // A 401 makes the fetch fail while the server still records the request, so one exchange
    // checks both the header and the failure label.
    LoopbackServer server([](Peer& peer) { peer.respond(401); });
    const auto fetched = outcomeOf([&] {
        return NativeModelCatalog::fetch(settings().draft(summary), *app->providers.postProviderStore(),
                                         SummaryTransport(server.route()));
    });
    // Reading the captured text also ends the capture, so it comes before the ASSERT that could
    // leave the test early.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(testing::HasSubstr("sk-very-secret")));
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-very-secret");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(modelListFailureLabel(exceptionOf(fetched.error())), "请检查此服务地址的 API Key 和模型列表权限。");
}

TEST_F(Settings, AnAbsentOrLockedKeyringKeepsTheDraft) {
    EXPECT_TRUE(app.facts().settingsReady && app.facts().liveChosen);
    edit(compatibleFields(summary));
    // No keyring exists yet. The refused save leaves the draft in place, which is why the locked
    // case below needs no second edit.
    EXPECT_FALSE(answer(settings().save()));
    EXPECT_EQ(notice(), "系统钥匙串不可用，草稿已保留");

    PrivateKeyring keyring;
    keyring.lock();
    // The unsaved draft holds up the page change, which waits as the pending intent until
    // resolve() is called.
    EXPECT_FALSE(settings().request(SettingsIntent::page(SettingsPage::general)));
    settings().resolve(DraftDecision::save);
    settle();
    EXPECT_EQ(notice(), "系统钥匙串未允许保存，草稿已保留");
    // A failed save drops the pending page change: the user stays with the draft, and no intent is
    // left to fire later.
    EXPECT_EQ(settings().page(), SettingsPage::summary);
    EXPECT_EQ(settings().pendingIntent(), std::nullopt);
    EXPECT_EQ(settings().editingSecret(), "sk-very-secret");
    EXPECT_EQ(app->providers.saved().pendingCleanup, 0u);
}

TEST_F(Settings, ASaveThatTheDiskHasNoRoomForKeepsTheDraftAndSaysSo) {
    // A usable keyring leaves the full disk as the only reason for the save to fail.
    PrivateKeyring keyring;
    // The save takes more room than the database may grow by: SQLite calls that a full disk.
    // The limit comes last: the schema's own page may have no room left for the trigger.
    execute("CREATE TABLE filler (bytes);"
            "CREATE TRIGGER fill AFTER UPDATE ON provider_settings BEGIN INSERT INTO filler VALUES (zeroblob(1 << "
            "20)); END; PRAGMA max_page_count = 1");
    // The trigger adds 1 << 20 = 1,048,576 bytes to the save. SQLite lifts a page limit of 1 to
    // the file's current size, so the file cannot grow. The limit belongs to the connection, so it
    // has to be set through the app's own database.
    edit(compatibleFields(summary));
    EXPECT_FALSE(answer(settings().save()));
    EXPECT_EQ(notice(), "磁盘空间不足，草稿已保留");
    EXPECT_TRUE(settings().dirty());
    EXPECT_EQ(settings().editingSecret(), "sk-very-secret");
}

TEST_F(Settings, ATypedKeyDoesNotFollowTheAddress) {
    edit(compatibleFields(summary));
    // A new model at the same address keeps the typed key, so the draft stays complete.
    settings().update([](ProviderDraft& draft) { draft.fields.model = "other"; });
    EXPECT_EQ(settings().draftIssue(), std::nullopt);
    // Every row ends up without a key, yet only the first, whose address is acceptable, reports
    // that. Problems with the address or protocol are named first. The upper-case scheme checks
    // that plain HTTP is recognised whatever its case.
    for (const auto& [http, issue] : {std::pair{"https://other.example/v1", "请填写适用于当前服务的 API Key"},
                                      {"HTTP://models.example/v1", "远程服务地址必须使用 HTTPS"},
                                      {"https://a.example/chat/completions/x", "服务地址与所选协议不匹配"},
                                      {"models.example", "请填写有效的模型名称和服务地址"}}) {
        // The previous row cleared the key, so it is typed again; otherwise the empty check would
        // prove nothing.
        settings().setEditingSecret("typed");
        settings().update([&](ProviderDraft& draft) { draft.fields.http = http; });
        EXPECT_EQ(settings().editingSecret(), "");
        EXPECT_EQ(settings().draftIssue(), issue);
    }
}

TEST_F(Settings, EveryPresetNeedsOnlyAKey) {
    const auto check = [&](ProviderPurpose purpose, const auto& presets) {
        settings().configure(purpose);
        for (const auto& preset : presets) {
            settings().update([&](ProviderDraft& draft) { draftEdits::applyPreset(draft, preset); });
            // From the second preset on, this also shows that the key typed for the previous
            // preset is not carried over.
            EXPECT_EQ(settings().editingSecret(), "");
            settings().setEditingSecret("typed");
            // Both sides must agree: the "custom" preset still has an issue once a key is typed,
            // and every other preset has none.
            EXPECT_EQ(settings().draftIssue().has_value(), preset.id == "custom") << preset.id;
        }
        // Dropping the draft keeps unsaved edits of one purpose from being in the way when the
        // next is opened.
        settings().cancelDraft();
    };
    check(summary, ProviderPresets::llmProviders());
    check(transcription, ProviderPresets::asrProviders());
}

TEST_F(Settings, SwitchingAwayFromTheCloudNeverDropsEditsUnasked) {
    edit(geminiFields());
    // Neither call may touch the edited draft: the first has no way to say the user agreed, and
    // the second passes false.
    settings().selectManagedOrigin("https://hosted.example");
    settings().useLocalASR("en_US", std::nullopt, false);
    EXPECT_EQ(settings().currentDraft()->fields, geminiFields());

    // With true the same call replaces the edits.
    settings().useLocalASR("en_US", std::nullopt, true);
    EXPECT_EQ(settings().currentDraft()->fields.localPost, (LocalPostModel{"en_US", std::nullopt}));
    // The draft now holds the local choice instead of cloud edits, so the managed origin is
    // accepted. It also saves with no keyring present.
    settings().selectManagedOrigin("https://hosted.example");
    EXPECT_TRUE(answer(settings().save()));
    EXPECT_EQ(settings().status(transcription), "Orvane 托管 · Gemini");
}

TEST_F(Settings, LeavingEditsAsksFirst) {
    int quits = 0;
    bool closed = false;
    QObject::connect(&app->quitGate, &QuitGate::approved, [&] { ++quits; });
    // Approval alone does not count as closed. The handler asks again, and closed turns true only
    // if that second request is granted at once.
    QObject::connect(&settings(), &ProviderSettingsController::closeApproved,
                     [&] { closed = settings().request(SettingsIntent::close()); });

    // The key is left empty because this test has no keyring to store one in.
    edit(compatibleFields(summary), "");
    app->quitGate.requestQuit();
    EXPECT_TRUE(settings().promptPresented());
    // Asking to close while the quit prompt is up is refused too.
    EXPECT_FALSE(settings().request(SettingsIntent::close()));
    settings().resolve(DraftDecision::cancel);
    EXPECT_TRUE(settings().dirty());

    EXPECT_FALSE(settings().request(SettingsIntent::page(SettingsPage::agent)));
    // Discarding carries out the pending page change as well as dropping the edits.
    settings().resolve(DraftDecision::discard);
    EXPECT_EQ(settings().page(), SettingsPage::agent);
    EXPECT_FALSE(settings().hasDirty());

    edit(compatibleFields(summary), "");
    EXPECT_FALSE(settings().request(SettingsIntent::close()));
    settings().resolve(DraftDecision::save);
    // Typed after the save has been started and before the test waits for it. The close must still
    // go through.
    settings().setEditingSecret("typed during the save");
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    // The quit cancelled earlier must not come back when a later prompt is resolved.
    EXPECT_EQ(quits, 0);

    edit(geminiFields(), "");
    app->quitGate.requestQuit();
    settings().resolve(DraftDecision::save);
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    // By the time the quit is approved the edits are already stored.
    EXPECT_EQ(app->providers.saved()[transcription].fields(), geminiFields());
}

TEST_F(Settings, AKeyIsReusedAndATestLabelsOnlyWhatItTested) {
    const PrivateKeyring keyring;
    configure(ProviderFields(transcription));
    settings().configure(summary);
    EXPECT_THAT(settings().reusableKeys(), testing::ElementsAre(transcription));
    settings().reuseKey(transcription);
    // The result is noted against the draft that was tested, and the page status does not show it
    // until that draft is saved.
    settings().noteTest("连接正常", *settings().currentDraft());
    EXPECT_EQ(settings().status(summary), "未配置");
    EXPECT_TRUE(answer(settings().save()));
    EXPECT_EQ(settings().status(summary), "连接正常");
    // The reused key is shared: two purposes are configured and the keyring still holds one item.
    EXPECT_EQ(keyring.itemCount(), 1u);

    settings().update([](ProviderDraft& draft) { draft.fields.model = "tested"; });
    EXPECT_EQ(notice(), "");
    settings().noteTest("连接正常", *settings().currentDraft());
    // The noted result belongs to the model "tested", so saving "untested" must not inherit its
    // label.
    settings().update([](ProviderDraft& draft) { draft.fields.model = "untested"; });
    EXPECT_TRUE(answer(settings().save()));
    EXPECT_EQ(settings().status(summary), "已配置 · 未测试");
}

TEST_F(Settings, TheCaptureChoiceSavesWhatItNeeds) {
    using enum CaptureTranscription;
    const auto select = [&](CaptureTranscription choice) {
        return answer(app->captureTranscription.select(choice, "en_US"));
    };
    EXPECT_EQ(app->captureTranscription.current(), local);
    // Nothing is configured for cloud transcription yet, so the choice is refused.
    EXPECT_FALSE(select(cloud));
    // Choosing post also saves the local model it needs, which works without a keyring.
    EXPECT_TRUE(select(post));
    EXPECT_EQ(settings().status(transcription), "本机 · 音频不发送");
    EXPECT_FALSE(app.facts().liveChosen || settings().hasDirty());

    const PrivateKeyring keyring;
    configure(ProviderFields(realtime));
    // Leaves the realtime draft dirty. Cloud works from what is already saved and goes ahead, but
    // local has to write the realtime settings itself and is refused until the draft is cancelled.
    settings().setEditingSecret("typed");
    EXPECT_TRUE(select(cloud));
    EXPECT_TRUE(app.facts().liveChosen && app.facts().liveCredentialAllowed);
    EXPECT_FALSE(select(local));
    EXPECT_EQ(notice(), "实时转写设置有未保存的修改");
    settings().cancelDraft();
    EXPECT_TRUE(select(local));

    app.launch();
    EXPECT_EQ(app->captureTranscription.current(), local);
    EXPECT_EQ(app->providers.saved()[realtime].fields().realtimeLocale, "en_US");
    // Going back to local keeps the cloud configuration, so cloud can still be chosen after a
    // relaunch.
    EXPECT_TRUE(app->captureTranscription.allows(cloud));
}

// A choice that cannot be saved names what kept it out of the library, and blames the model only where the saved
// models cannot serve it.
TEST_F(Settings, ACaptureChoiceOnAHeldOrReadOnlyLibraryNamesItRatherThanTheModel) {
    using enum CaptureTranscription;
    const auto refused = [&](CaptureTranscription choice) {
        EXPECT_FALSE(answer(app->captureTranscription.select(choice, "en_US")));
        return notice();
    };
    {
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        // A second connection holding an exclusive transaction keeps the app from writing until
        // the ROLLBACK.
        holder.execute("BEGIN EXCLUSIVE");
        // The post choice has local model settings to save, so its notice names those; audioOnly
        // has only the choice itself to save.
        EXPECT_EQ(refused(post), "本机录后转写设置未保存，资料库正被其他程序使用");
        EXPECT_EQ(refused(audioOnly), "转写方式未保存，资料库正被其他程序使用");
        holder.execute("ROLLBACK");
    }
    {
        // The folder is read-only for as long as this object lives.
        const ReadOnlyBind bound(app.services.libraryFolder);
        EXPECT_EQ(refused(post), "本机录后转写设置未保存，资料库所在位置只读");
        EXPECT_EQ(refused(audioOnly), "转写方式未保存，资料库所在位置只读");
    }
    // None of the four refusals changed the choice in force.
    EXPECT_EQ(app->captureTranscription.current(), local);
    EXPECT_EQ(
        captureChoiceFailureLabel(false, RecordingMode::postRecording, Error(ProviderStoreError::invalidCredential)),
        "转写方式未保存，请先配置对应模型");
}

TEST_F(Settings, AStrayKeyIsReportedLocatedAndCleanedUpOnRequest) {
    const PrivateKeyring keyring;
    configure(compatibleFields(summary));
    // Taken before the second save, which puts a new credential in place of this one.
    const auto id = app->providers.saved()[summary].credential()->id;
    // Without a backend the old key cannot be found, so the next save has to leave it behind as
    // pending cleanup.
    execute("UPDATE provider_credentials SET backend=NULL");
    configure(compatibleFields(summary));
    EXPECT_EQ(notice(), "配置已保存，凭据清理待处理");
    app.launch();
    // The launch's own pass cannot reach an unlocated key, and says nothing of it.
    settle();
    EXPECT_EQ(notice(), "凭据清理待处理");

    const auto cleanup = [&] {
        app->providers.cleanup();
        settle();
        return notice();
    };
    // Passing nullopt cancels the chooser. The chooser appears some time after the request, so it
    // is awaited before being answered.
    const auto locate = [&](std::optional<std::string> collection) {
        app->keyLocator.chooseCredentialBackend(id);
        EXPECT_TRUE(waitUntil([&] { return app->keyLocator.chooser().has_value(); }));
        app->keyLocator.answerChooser(collection);
        settle();
        return notice();
    };
    // Unlike the pass at launch, a cleanup the user asked for reports that it failed.
    EXPECT_EQ(cleanup(), "凭据清理未完成，已保存配置未修改");
    EXPECT_EQ(locate(std::nullopt), "来源选择已取消");
    EXPECT_EQ(locate(PrivateKeyring::otherCollection), "来源未定位，凭据与待清理记录保留");
    EXPECT_EQ(locate(PrivateKeyring::defaultCollection), "凭据来源已保存");
    // Locating the key only records where it is. The old and new items both remain until the next
    // cleanup removes the old one.
    EXPECT_EQ(keyring.itemCount(), 2u);
    EXPECT_EQ(cleanup(), "凭据清理完成");
    EXPECT_EQ(keyring.itemCount(), 1u);
}

TEST_F(Settings, AKeyReplacedWhileInUseGoesAtTheNextLaunchUnasked) {
    const PrivateKeyring keyring;
    configure(compatibleFields(summary));
    {
        // The lease keeps the first key in use, so the save below adds a second item and cannot
        // remove the first. Ending the lease does not clean up by itself; the next launch does.
        const auto lease = app->providers.store()->lease(summary);
        configure(compatibleFields(summary));
        EXPECT_EQ(notice(), "配置已保存，凭据清理待处理");
        EXPECT_EQ(keyring.itemCount(), 2u);
    }
    app.launch();
    ASSERT_TRUE(waitUntil([&] { return app->providers.quietCleanup().isSettled(); }));
    EXPECT_EQ(keyring.itemCount(), 1u);
    EXPECT_EQ(app->providers.saved().pendingCleanup, 0u);
    EXPECT_EQ(notice(), "凭据清理完成");
}

TEST_F(Settings, AReplacedKeyWaitsForALockedKeyringWithoutAskingOrHoldingTheSettings) {
    PrivateKeyring keyring;
    configure(compatibleFields(summary));
    {
        const auto lease = app->providers.store()->lease(summary);
        configure(compatibleFields(summary));
    }
    // Locked only after both saves, which need the keyring, so that just the cleanup meets the
    // lock.
    keyring.lock();
    // What makes every job that needs the settings wait with "正在读取设置".
    bool held = false;
    // Takes the launch in steps so the observer is attached before opening is waited for. held
    // stays true once set, so even a brief hold is caught.
    const auto launch = [&] {
        app.construct();
        app->activity.onChange(&app->activity, [&] { held = held || app.facts().settingsSaving; });
        app.waitForOpening();
        ASSERT_TRUE(waitUntil([&] { return app->providers.quietCleanup().isSettled(); }));
        settle();
    };
    launch();
    EXPECT_FALSE(held);
    // The cleanup at launch gives up on a locked keyring without prompting, and the old item stays
    // for a later launch.
    EXPECT_EQ(keyring.prompts(), 0u);
    EXPECT_EQ(keyring.itemCount(), 2u);
    EXPECT_EQ(notice(), "凭据清理待处理");

    keyring.restart();
    launch();
    EXPECT_EQ(keyring.itemCount(), 1u);
    EXPECT_EQ(notice(), "凭据清理完成");
}

TEST_F(Settings, SettingsThatCannotBeReadAllowNothingUntilRetried) {
    // A revision changed behind the app's back makes the settings unreadable while the library
    // itself stays available.
    execute("UPDATE provider_settings SET revision=revision+1");
    app.launch();
    EXPECT_TRUE(app->providers.loadFailed() && app.facts().storageAvailable);
    EXPECT_EQ(notice(), "设置无法读取，本地文件未修改");
    // With no store handed out, nothing can run on settings that were not read.
    EXPECT_EQ(app->providers.postProviderStore(), nullptr);

    // Taking the same 1 off again is enough for the retry to succeed without a relaunch, so the
    // failed load left the stored settings as they were.
    execute("UPDATE provider_settings SET revision=revision-1");
    settings().retrySettingsLoad();
    settle();
    EXPECT_TRUE(app.facts().settingsReady);
    EXPECT_EQ(notice(), "");
}

} // namespace
} // namespace orvane::test
