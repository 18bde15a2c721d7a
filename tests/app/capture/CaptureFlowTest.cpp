#include "app/Admission.h"
#include "app/capture/CaptureTexts.h"
#include "app/desktop/Buses.h"
#include "local/capture/CaptureLibrary.h"
#include "local/capture/CaptureTee.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/TestApp.h"
#include "support/platform/PrivateSessionBus.h"
#include "support/platform/PrivateSoundServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>

#include <poll.h>

#include <ranges>

namespace orvane::test {
namespace {

using enum CaptureStatus;
using testing::ElementsAre;

// Plays logind on a private bus, which it makes the system bus.
class Logind : public QDBusVirtualObject {
public:
    Logind() {
        setenv(busVariable, privateSessionBus().c_str(), 1);
        bus_.registerService("org.freedesktop.login1");
        bus_.registerVirtualObject(path, this);
    }
    ~Logind() override {
        bus_.unregisterObject(path);
        QDBusConnection::disconnectFromBus(bus_.name());
        setenv(busVariable, outerBus_.constData(), 1);
    }

    // The locks whose descriptor is still open at the other end.
    std::vector<std::string> locks() const {
        std::vector<std::string> held;
        for (const auto& [what, end] : locks_)
            if (pollfd state{end.get(), POLLIN, 0}; poll(&state, 1, 0) == 0)
                held.push_back(what);
        return held;
    }

    void sleep() {
        bus_.send(QDBusMessage::createSignal(path, "org.freedesktop.login1.Manager", "PrepareForSleep") << true);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& bus) override {
        int ends[2];
        if (call.member() != "Inhibit" || pipe2(ends, O_CLOEXEC) != 0)
            return false;
        const FileDescriptor theirs(ends[1]);
        locks_.emplace_back(call.arguments().front().toString().toStdString(), FileDescriptor(ends[0]));
        return bus.send(call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(theirs.get()))));
    }

private:
    static constexpr auto busVariable = "DBUS_SYSTEM_BUS_ADDRESS";
    static constexpr auto path = "/org/freedesktop/login1";

    const QByteArray outerBus_ = qgetenv(busVariable);
    QDBusConnection bus_ = connectToBus(QString::fromStdString(privateSessionBus()), "logind");
    std::vector<std::pair<std::string, FileDescriptor>> locks_;
};

class CaptureFlowTest : public testing::Test {
protected:
    CaptureFlow& flow() { return app->capture; }
    const CaptureSnapshot& snapshot() { return flow().controller().snapshot(); }
    bool reaches(CaptureStatus status) {
        return waitUntil([&] { return snapshot().status == status && !flow().controller().transitioning(); });
    }
    bool comesToRest() {
        return waitUntil([&] { return !captureActive(app.facts()); });
    }

    PrivateSoundServer sound;
    TestApp app{TestApp::Launch::later};
};

TEST_F(CaptureFlowTest, TheMachineIsKeptAwakeWhileRecordingAndASleepInterrupts) {
    Logind logind;
    app.launch();
    for (const auto mode : {CaptureSourceMode::microphone, CaptureSourceMode::system}) {
        flow().setCaptureSourceMode(mode);
        flow().startCapture();
        ASSERT_TRUE(waitUntil([&] {
            flow().sourcePicker().pick(std::nullopt);
            return flow().canPauseCapture() && snapshot().frames > 0;
        }));
        EXPECT_TRUE(waitUntil([&] { return logind.locks() == std::vector<std::string>{"idle", "sleep"}; }));
        flow().toggleCapturePause();
        ASSERT_TRUE(reaches(paused));
        EXPECT_TRUE(waitUntil([&] { return logind.locks().empty(); }));
        flow().toggleCapturePause();
        ASSERT_TRUE(reaches(recording));

        logind.sleep();
        ASSERT_TRUE(reaches(interrupted));
        EXPECT_EQ(app->notice.text(), "睡眠中断了录音");
        EXPECT_TRUE(waitUntil([&] { return logind.locks().empty(); }));
        flow().stopCapture();
        ASSERT_TRUE(comesToRest());
        EXPECT_EQ(app->browser.selectedItem()->local.captureKind, CaptureSaveKind::partial);
    }
}

TEST_F(CaptureFlowTest, AStopAtAnyMomentOfTheStartLeavesNothingRunning) {
    app.launch();
    const std::vector<std::function<bool()>> moments{[] { return true; }, [&] { return app.facts().captureBusy; },
                                                     [&] { return snapshot().status == recording; }};
    for (const auto mode : {CaptureSourceMode::microphone, CaptureSourceMode::both}) {
        for (const auto& moment : moments) {
            flow().setCaptureSourceMode(mode);
            flow().startCapture();
            ASSERT_TRUE(waitUntil([&] {
                flow().sourcePicker().pick(std::nullopt);
                return moment();
            }));
            flow().stopCapture();
            flow().stopCapture();
            ASSERT_TRUE(comesToRest());
            EXPECT_TRUE(waitUntil(
                [&] { return !sound.control({"list", "short", "source-outputs"}).contains("protocol-native"); }));
        }
    }
}

// Clicks that waited for a program which was stopped come at once when it goes on, so that each after the first comes
// while the pause or the resume before it is under way: they act in their order once it has ended, except that a
// resume that comes before the pause it follows has stopped the sources takes that pause back, as nothing lies
// between the two, also where a stop comes later while that pause is still under way, as a close after a backlog that
// a busy machine takes long to hand on: that stop keeps all that was heard until it. A sound server that does not
// answer keeps the pause under way, as the microphone waits for the audio of the moment after a stop.
TEST_F(CaptureFlowTest, ClicksThatComeWhileAPauseOrAResumeIsUnderWayActInTheirOrder) {
    app.launch();
    // A late stop comes a second and a half after the clicks before it.
    enum class Click { pause, stop, lateStop };
    constexpr double lateBy = 1.5;
    for (const auto mode : {CaptureSourceMode::microphone, CaptureSourceMode::system}) {
        // What each order of clicks leaves the capture in, one state after another, from the first.
        for (const auto& [clicks, states] :
             {std::pair{std::vector{Click::pause, Click::pause}, std::vector{recording}},
              {std::vector{Click::pause, Click::pause, Click::pause}, std::vector{recording, paused}},
              {std::vector{Click::pause, Click::pause, Click::pause, Click::pause}, std::vector{recording}},
              {std::vector{Click::pause, Click::pause, Click::pause}, std::vector{paused, recording, paused}},
              {std::vector{Click::pause, Click::stop}, std::vector<CaptureStatus>{}},
              {std::vector{Click::pause, Click::pause, Click::lateStop}, std::vector{recording}}}) {
            SCOPED_TRACE(fmt::format("{} clicks in mode {}", clicks.size(), static_cast<int>(mode)));
            flow().setCaptureSourceMode(mode);
            flow().startCapture();
            ASSERT_TRUE(waitUntil([&] {
                flow().sourcePicker().pick(std::nullopt);
                return flow().canPauseCapture() && snapshot().frames > 0;
            }));
            // The first click of a row that begins paused pauses.
            const bool fromPause = !states.empty() && states.front() == paused;
            if (fromPause) {
                flow().toggleCapturePause();
                ASSERT_TRUE(reaches(paused));
            }
            std::vector published{snapshot().status};
            const auto connection = QObject::connect(&flow().controller(), &CaptureController::published, [&] {
                const auto status = snapshot().status;
                if (isOneOf(status, recording, paused) && published.back() != status)
                    published.push_back(status);
            });
            // What was recorded by the first click, which the audio on its way to the recorder lies beyond.
            const double recordedByTheClicks = snapshot().duration();
            {
                const auto held = sound.hold();
                for (const auto click : clicks | std::views::drop(fromPause ? 1 : 0)) {
                    if (click == Click::pause) {
                        flow().toggleCapturePause();
                        continue;
                    }
                    if (click == Click::lateStop) {
                        ASSERT_TRUE(waitUntil([&] { return flow().controller().transitioning(); }));
                        std::this_thread::sleep_for(std::chrono::duration<double>(lateBy));
                    }
                    flow().stopCapture();
                    // Under way while the pause still is.
                    ASSERT_TRUE(waitUntil([&] { return !flow().controller().canStop(); }));
                }
                if (clicks.back() == Click::pause)
                    ASSERT_TRUE(waitUntil([&] { return flow().controller().transitioning(); }));
            }
            if (clicks.back() == Click::stop) {
                // The stop may overtake the pause, which has nothing more to keep.
                ASSERT_TRUE(comesToRest());
            } else if (clicks.back() == Click::lateStop) {
                ASSERT_TRUE(comesToRest());
                EXPECT_EQ(published, states);
                const auto saved = app->browser.selectedItem();
                ASSERT_TRUE(saved && saved->local.metadata);
                EXPECT_GT(saved->local.metadata->duration(), recordedByTheClicks + lateBy - 0.5);
            } else {
                EXPECT_TRUE(waitUntil([&] { return reaches(states.back()) && published == states; }))
                    << testing::PrintToString(published);
                flow().stopCapture();
                ASSERT_TRUE(comesToRest());
            }
            QObject::disconnect(connection);
        }
    }
}

// Another program that takes the library once the list of recordings has been read, and lets go once the tracks of
// the one just saved could not be read: the notice names the hold, and the recording stays whole.
TEST_F(CaptureFlowTest, TracksThatAHoldKeepsFromBeingReadAfterTheSaveAreToldOfWithTheHold) {
    app.launch();
    flow().setCaptureSourceMode(CaptureSourceMode::both);
    const auto record = [&] {
        flow().startCapture();
        ASSERT_TRUE(waitUntil([&] {
            flow().sourcePicker().pick(std::nullopt);
            return snapshot().status == recording && snapshot().frames > 0;
        }));
    };
    record();
    flow().stopCapture();
    ASSERT_TRUE(comesToRest());
    ASSERT_TRUE(app->browser.selectedItem()->sourceCapture);
    const auto earlier = app->browser.selectedID();
    record();

    // The newest is read first: the hold begins before its tracks are read, and ends before the earlier one's.
    std::optional<SQLiteDatabase> holder;
    int reads = 0;
    app->captures.library()->paths().faults().arm(CaptureLibraryFault::beforeSourceRead, [&] {
        if (++reads == 1) {
            holder.emplace(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
            holder->execute("BEGIN EXCLUSIVE");
        } else if (reads == 2) {
            holder->execute("ROLLBACK");
        }
    });
    flow().stopCapture();
    ASSERT_TRUE(comesToRest());
    EXPECT_EQ(app->notice.text(), "录音已保存，音轨信息暂时无法读取。资料库正被其他程序使用。");
    ASSERT_NE(app->browser.selectedID(), earlier);
    app->captures.library()->paths().faults().disarm(CaptureLibraryFault::beforeSourceRead);
    app->browser.requestRefresh();
    EXPECT_TRUE(waitUntil([&] { return app->browser.selectedItem()->sourceCapture.has_value(); }));
}

struct Live : LiveCapture, CaptureTee {
    void ask(ProviderConfiguration asked, std::optional<SourceCaptureTarget> picked) override {
        configuration = std::move(asked);
        target = std::move(picked);
    }
    void withdraw() override { configuration.reset(); }
    std::optional<LiveTranscriptionState> state() const override {
        return LiveTranscriptionState{"本机实时转写中", true};
    }
    bool offer(const CapturePacket&, std::int64_t) override { return heard = true; }

    std::optional<ProviderConfiguration> configuration;
    std::optional<SourceCaptureTarget> target;
    std::atomic<bool> heard = false;
};

TEST_F(CaptureFlowTest, LiveTranscriptionIsAskedBeforeAnythingRecords) {
    app.launch();
    const auto live = std::make_shared<Live>();
    flow().setLiveCapture(*live);
    app->activity.update([](ActivityFacts& facts) {
        facts.realtimeReady = facts.systemSpeechAvailable = facts.liveModelInstalled = true;
        facts.systemSpeechAssetsMissing = false;
    });
    flow().setCaptureSourceMode(CaptureSourceMode::system);
    flow().startCapture();
    ASSERT_TRUE(waitUntil([&] {
        flow().sourcePicker().pick(std::nullopt);
        return live->target.has_value();
    }));
    EXPECT_FALSE(captureActive(app.facts()));

    const auto configuration = live->configuration;
    const Uuid session = Uuid::random();
    const Uuid withdrawn = flow().beginLaunch(configuration).value();
    EXPECT_FALSE(flow().beginLaunch(configuration));
    flow().stopCapture();
    EXPECT_FALSE(live->configuration);
    const Uuid ticket = flow().beginLaunch(configuration).value();
    EXPECT_EQ(app.run(flow().record(withdrawn, live->target, session, live)).status, idle);
    EXPECT_EQ(app.run(flow().record(ticket, live->target, session, live)).status, recording);
    EXPECT_TRUE(waitUntil([&] { return live->heard.load(); }));
    EXPECT_EQ(flow().liveTranscription().caption, "本机实时转写中");

    std::vector<Uuid> savedIDs;
    QObject::connect(&flow(), &CaptureFlow::saved, [&](const LocalRecording& item) { savedIDs.push_back(item.id); });
    flow().stopCapture();
    ASSERT_TRUE(comesToRest());
    EXPECT_THAT(savedIDs, ElementsAre(session));
    EXPECT_FALSE(flow().recordingConfiguration());
    app.quit();
}

TEST(CaptureTexts, TheQuietCountdownRoundsUpToMinutesAndThenToSeconds) {
    EXPECT_EQ(quietNotice(330, 270), "已安静 05:30，5 分钟后停止");
    EXPECT_EQ(quietNotice(539, 61), "已安静 08:59，2 分钟后停止");
    EXPECT_EQ(quietNotice(540, 60), "已安静 09:00，60 秒后停止");
    EXPECT_EQ(quietNotice(3600, 0.2), "已安静 1:00:00，1 秒后停止");
}

// Audio that waits in memory is kept; once memory is full as well, the window says at once that audio is dropped.
TEST(CaptureTexts, ADiskThatLagsIsToldOfAsKeptUntilAudioIsDropped) {
    const std::tuple<bool, bool, std::optional<std::string>> cases[] = {
        {false, false, std::nullopt},
        {true, false, "磁盘繁忙，最近的录音暂存在内存中，尚未写入磁盘"},
        {true, true, "磁盘繁忙，内存已满，部分录音正在丢失"},
        {false, true, "磁盘繁忙，内存已满，部分录音正在丢失"},
    };
    for (const auto& [behind, dropping, notice] : cases)
        EXPECT_EQ(
            archiveNotice({.status = CaptureStatus::recording, .archiveBehind = behind, .droppingAudio = dropping}),
            notice)
            << behind << dropping;
}

// A full disk is named until the recording is saved, and a failed save is not told of once a later one worked.
TEST(CaptureTexts, AFullDiskAndAFailedSaveAreToldOfOnlyUntilTheRecordingIsSaved) {
    using enum CaptureInterruption;
    const auto session = Uuid::random();
    const std::tuple<CaptureStatus, std::optional<Uuid>, CaptureInterruption, std::optional<std::string>> cases[] = {
        {error, std::nullopt, lowDisk, "磁盘空间不足，请至少留出 2 GB 再录音"},
        {interrupted, session, lowDisk, "磁盘空间不足，录音已停止，请点完成保存"},
        {error, session, lowDisk, "磁盘空间不足，未能保存；腾出空间后再点完成"},
        {savedPartial, session, lowDisk, std::nullopt},
        {interrupted, session, readOnlyLibrary, std::string(unwritableLibraryNotice)},
        {error, session, readOnlyLibrary, "资料库所在位置只读，未能保存；可以写入后再点完成"},
        {savedPartial, session, readOnlyLibrary, std::nullopt},
        {error, std::nullopt, libraryCutOff, "资料库所在位置已断开，无法开始录音；恢复连接后再试"},
        {interrupted, session, libraryCutOff, "资料库所在位置已断开，录音已停止；恢复连接后请点完成保存"},
        {error, session, libraryCutOff, "资料库所在位置已断开，未能保存；恢复连接后再点完成"},
        {savedPartial, session, libraryCutOff, std::nullopt},
        {error, session, codec, "保存失败，片段保留"},
        {savedPartial, session, codec, std::nullopt},
        {savedPartial, session, storage, "写入失败，片段保留"},
    };
    for (const auto& [status, sessionID, interruption, label] : cases)
        EXPECT_EQ(interruptionLabel({.status = status, .sessionID = sessionID, .interruption = interruption}), label)
            << rawValue(status) << " " << rawValue(interruption);
}

} // namespace
} // namespace orvane::test
