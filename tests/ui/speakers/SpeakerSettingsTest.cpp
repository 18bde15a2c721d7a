/*
 * Drives the speaker settings sections through clicks and checks the texts and preferences that
 * follow. The fixture builds a model controller over a temporary store, and its downloads come
 * from a transport that serves bytes held in memory. A shared flag can freeze a download after its
 * first piece, so a test can cancel it there or let it run to the end. The last test needs no
 * controller and works on the model picker, the switches and the saved preferences.
 */
#include "ui/speakers/SpeakerSettings.h"

#include "app/Preferences.h"
#include "app/speakers/SpeakerModelController.h"
#include "base/Sha256.h"
#include "platform/files/Files.h"
#include "support/app/TestApp.h"
#include "support/ui/AccessibleWalk.h"
#include "support/ui/UiTest.h"
#include "ui/kit/Kit.h"

#include <QComboBox>
#include <QStandardItemModel>

namespace orvane::test {
namespace {

// The first file is longer than the 1000-byte first piece and the second, at 20 bytes, is shorter,
// so both cases of splitting are met. Together they make 300,020 bytes, which is the 0.29 MiB
// expected once the model is ready.
const std::map<std::string, std::string> modelFiles{{"embedding.onnx", std::string(300'000, 'e')},
                                                    {"segmentation.onnx", "segmentation weights"}};

// Sizes and digests are computed from the very bytes the transport hands out, so a complete
// download agrees with its manifest.
SpeakerModelManifest manifest() {
    std::vector<SpeakerModelFile> files;
    for (const auto& [path, bytes] : modelFiles)
        files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
    return {std::string(SpeakerModelManifest::revision), std::string(SpeakerModelManifest::sdkVersion),
            std::move(files)};
}

// Hands out the files, and can hold in the first piece until it is cancelled.
struct HeldTransport : SpeakerModelTransport {
    explicit HeldTransport(std::shared_ptr<std::atomic<bool>> held) : hold(std::move(held)) {}
    void download(const SpeakerModelRequest& request, const Consume& consume, const std::stop_token& stop) override {
        consume(std::string_view(modelFiles.at(request.file.path)).substr(0, 1000));
        // The wait ends when the flag is lowered, cancel() is called or a stop is requested; the
        // last two lead to Cancelled below.
        while (*hold && !stopped && !stop.stop_requested())
            std::this_thread::yield();
        if (stopped || stop.stop_requested())
            throw Cancelled();
        // A string_view throws when substr() starts past its end, so the offset is capped: the
        // 20-byte file gives an empty second piece.
        consume(std::string_view(modelFiles.at(request.file.path))
                    .substr(std::min<std::size_t>(1000, modelFiles.at(request.file.path).size())));
    }
    void cancel() override { stopped = true; }

    std::shared_ptr<std::atomic<bool>> hold;
    std::atomic<bool> stopped = false;
};

class SpeakerSettingsTest : public UiTest {
protected:
    SpeakerSettingsTest() {
        window.resize(640, 620);
        showWindow(window);
    }
    // Runs before the members are destroyed, so queued work can still finish while the controller,
    // the folder and the window exist.
    ~SpeakerSettingsTest() override { app.services.executor->drain(); }

    std::unique_ptr<SpeakerModelController> modelController(const char* name) {
        auto store = std::make_shared<SpeakerModelStore>(folder / name, manifest());
        // The factory copies the shared pointer and makes a new transport on each call, so the
        // stopped mark of a cancelled one does not carry over.
        auto model = std::make_unique<SpeakerModelController>(
            app.services.executor, store, [held = held] { return std::make_unique<HeldTransport>(held); });
        app.run(model->reload());
        return model;
    }
    void place(QWidget* section) {
        // Qt refuses a second layout on a widget that has one, so call this once per test.
        window.setLayout(column(0, {section, stretch}, padding(20)));
        settle();
    }

    // Declared first because the speaker controller and the context below are initialised from it.
    TestApp app;
    TemporaryFolder folder;
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
    SpeakerController speaker{app.services.executor};
    SpeakerViewContext context{.app = app->context, .speaker = speaker, .playback = app->playback};
    QWidget window;
};

TEST_F(SpeakerSettingsTest, TheStandardModelIsPreparedAfterAConfirmationAndCanBeCancelled) {
    const auto model = modelController("standard");
    place(standardModelSection(context, *model));
    EXPECT_TRUE(shows(window, "未安装"));
    EXPECT_TRUE(hides(window, "已校验大小"));

    *held = true;
    // The flag is already raised, so the busy texts can be read without racing the end of the
    // download.
    click(window, "准备模型…");
    EXPECT_TRUE(shows(window, "准备本地说话人模型？"));
    click(window, "准备");
    EXPECT_TRUE(shows(window, "正在处理"));
    EXPECT_TRUE(shows(window, " bytes"));
    screenshot(window, "speaker-model-busy");
    click(window, "取消模型操作");
    EXPECT_TRUE(shows(window, "操作已取消，未完成的文件待处理"));
    EXPECT_TRUE(shows(window, "准备模型…"));

    *held = false;
    click(window, "准备模型…");
    click(window, "准备");
    EXPECT_TRUE(shows(window, "已选用"));
    EXPECT_TRUE(shows(window, "0.29 MiB"));
    EXPECT_TRUE(shows(window, "校验模型…"));
    screenshot(window, "speaker-model-ready");
}

TEST_F(SpeakerSettingsTest, TheEnhancedModelIsDownloadedLinkedAndRemoved) {
    const auto model = modelController("enhanced");
    place(enhancedModelSection(context, *model, app->settings, [&] { return model->perform(true, false); }));
    EXPECT_TRUE(shows(window, "未下载"));
    EXPECT_FALSE(find<QAbstractButton>(window, "卸载增强模型").isEnabled());
    EXPECT_TRUE(hides(window, "前往说话人设置"));

    click(window, "下载模型");
    EXPECT_TRUE(shows(window, "OpenMDW 1.1"));
    click(window, "继续");
    EXPECT_TRUE(shows(window, "已安装"));
    EXPECT_TRUE(shows(window, "前往说话人设置"));
    EXPECT_TRUE(shows(window, "校验模型"));
    click(window, "卸载增强模型");
    click(window, "卸载");
    EXPECT_TRUE(shows(window, "未下载"));
}

TEST_F(SpeakerSettingsTest, TheEnhancedChoiceWaitsForItsModelAndTheSwitchesAreSaved) {
    place(box(column(20, {speakerSeparationSection(context, app->settings), voiceprintSection(context)})));
    auto& picker = find<QComboBox>(window, "分析模型");
    EXPECT_EQ(picker.currentText(), "标准 · 60 分钟内 · 支持声纹");
    const auto* options = qobject_cast<QStandardItemModel*>(picker.model());
    EXPECT_FALSE(options->item(1)->isEnabled());

    click(window, "允许登记声纹");
    EXPECT_TRUE(app->preferences.voiceprintEnabled());
    // Read rather than assumed, so the two toggles are checked as a change and a return, whatever
    // the default is.
    const bool automatic = app->preferences.autoSpeakerAnalysis();
    click(window, "录音结束后自动区分说话人");
    EXPECT_NE(app->preferences.autoSpeakerAnalysis(), automatic);
    // A screen reader's toggle saves as the click does.
    toggleAsReader(find<QAbstractButton>(window, "录音结束后自动区分说话人"));
    EXPECT_EQ(app->preferences.autoSpeakerAnalysis(), automatic);

    click(window, "管理说话人模型");
    EXPECT_TRUE(app->settings.modelLibrarySpeakers());
    screenshot(window, "speaker-settings");
}

} // namespace
} // namespace orvane::test
