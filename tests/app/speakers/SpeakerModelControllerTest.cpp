/*
 * Runs SpeakerModelController against a real model store in a temporary folder, with an in-memory
 * transport in place of the network. The manifest is computed from the same bytes the transport
 * hands out, so a full download passes verification. perform() asks the factory for a transport,
 * and a forwarding wrapper leads back to the one TestTransport that the test holds, which can make
 * a download wait, fail or stop. The tests then read the state, byte counts and message that the
 * controller exposes.
 */
#include "app/speakers/SpeakerModelController.h"

#include "app/MainExecutor.h"
#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"
#include "core/speech/SpeechCatalogue.h"
#include "platform/files/Files.h"
#include "platform/network/HttpClient.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using State = SpeakerModelState;
using Manifest = SpeakerModelManifest;

// The large file takes five pieces of at most 65,536 bytes, four full ones and a last one of
// 37,856, so a download can be caught with part of it delivered.
const std::map<std::string, std::string> modelFiles{{"embedding.onnx", std::string(300'000, 'e')},
                                                    {"segmentation.onnx", "segmentation weights"}};

Manifest manifest() {
    std::vector<SpeakerModelFile> files;
    for (const auto& [path, bytes] : modelFiles)
        files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
    return {std::string(Manifest::revision), std::string(Manifest::sdkVersion), std::move(files)};
}

// Hands out the model's files; it can wait in its first piece until it is cancelled, or fail.
struct TestTransport : SpeakerModelTransport {
    // Each piece is consumed before the wait, so progress is visible while the download is held.
    // The wait ends on either the stop token or cancel(), and both then surface as a cancellation.
    void download(const SpeakerModelRequest& request, const Consume& consume, const std::stop_token& stop) override {
        if (failure)
            std::rethrow_exception(failure);
        const auto& bytes = modelFiles.at(request.file.path);
        for (std::size_t at = 0; at < bytes.size(); at += 65'536) {
            consume(std::string_view(bytes).substr(at, 65'536));
            while (hold && !stopped && !stop.stop_requested())
                std::this_thread::yield();
            throwIfCancelled(stop);
            if (stopped)
                throw Cancelled();
        }
    }
    // Sets a flag that download() polls, possibly on another thread, hence the atomic. It stays
    // set until a test resets it.
    void cancel() override { stopped = true; }

    std::atomic<bool> hold = false;
    std::atomic<bool> stopped = false;
    std::exception_ptr failure;
};

struct SpeakerModelControllerTest : testing::Test {
    // Drains while the controller, store and transport still exist, since members are destroyed
    // after this body.
    ~SpeakerModelControllerTest() override { executor->drain(); }

    template <class T>
    T run(Task<T> task) {
        return await(std::move(task), executor);
    }

    TemporaryFolder folder;
    std::shared_ptr<SpeakerModelStore> store =
        std::make_shared<SpeakerModelStore>(folder / "SpeakerModels", manifest());
    std::shared_ptr<TestTransport> transport = std::make_shared<TestTransport>();
    ExecutorPtr executor = makeMainExecutor();
    // The controller takes sole ownership of what the factory returns, so a small wrapper is
    // handed over and the test keeps its shared hold on the inner transport.
    SpeakerModelController controller{executor, store, [this] {
                                          struct Shared : SpeakerModelTransport {
                                              std::shared_ptr<TestTransport> inner;
                                              void download(const SpeakerModelRequest& request, const Consume& consume,
                                                            const std::stop_token& stop) override {
                                                  inner->download(request, consume, stop);
                                              }
                                              void cancel() override { inner->cancel(); }
                                          };
                                          auto shared = std::make_unique<Shared>();
                                          shared->inner = transport;
                                          return shared;
                                      }};
};

TEST_F(SpeakerModelControllerTest, InstallsWithProgressAndRemoves) {
    run(controller.reload());
    EXPECT_EQ(controller.snapshot()->state, State::absent);
    EXPECT_EQ(controller.totalBytes(), manifest().totalBytes());

    // The first argument chooses the action: false installs, true removes.
    run(controller.perform(false));
    EXPECT_EQ(controller.snapshot()->state, State::ready);
    EXPECT_EQ(controller.completedBytes(), manifest().totalBytes());
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    EXPECT_FALSE(controller.busy());

    run(controller.perform(true));
    EXPECT_EQ(controller.snapshot()->state, State::absent);
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
}

TEST_F(SpeakerModelControllerTest, TheUsersInstallAsksTheAdmissionAndThePreparationDoesNot) {
    controller.setActionAdmission([] { return false; });
    run(controller.perform(false));
    // The refused install did not even read the store, so there is still no snapshot. The second
    // argument, true, marks the preparation that skips the admission check.
    EXPECT_EQ(controller.snapshot(), std::nullopt);
    run(controller.perform(false, true));
    EXPECT_EQ(controller.snapshot()->state, State::ready);
}

TEST_F(SpeakerModelControllerTest, ACancelledInstallSaysSoAndTheNextOneCompletes) {
    transport->hold = true;
    const auto install = spawn(executor, controller.perform(false));
    // A count above zero means the first piece has arrived and the transport is now waiting, so
    // the cancel below lands in the middle of a file.
    ASSERT_TRUE(waitUntil([&] { return controller.completedBytes() > 0; }));
    // A second one while it runs is ignored.
    run(controller.perform(true));
    EXPECT_TRUE(controller.busy());
    run(controller.cancel());
    await(install);
    EXPECT_EQ(controller.errorMessage(), "操作已取消，未完成的文件待处理");
    EXPECT_FALSE(controller.busy());
    // A partial download must not pass for an installed model.
    EXPECT_NE(controller.snapshot()->state, State::ready);

    // Both flags must be reset, because the wrapper for the next install reaches the same
    // transport: `hold` would stall it and `stopped` would cancel it after one piece.
    transport->hold = false;
    transport->stopped = false;
    run(controller.perform(false));
    EXPECT_EQ(controller.snapshot()->state, State::ready);
}

TEST_F(SpeakerModelControllerTest, EachFailureHasItsSentence) {
    // A network error takes the whole path through perform(), and its message joins general advice
    // with the specific cause. The table below calls message() directly and needs no download.
    transport->failure = std::make_exception_ptr(Error(NetworkError::cannotConnect));
    run(controller.perform(false));
    EXPECT_EQ(controller.errorMessage(), "下载连接未完成，请检查网络或代理设置后重试。无法连接下载服务器，请求未发出");

    const std::pair<std::exception_ptr, const char*> cases[] = {
        {std::make_exception_ptr(Error(ModelDownloadError::redirect)), "下载地址未通过安全检查"},
        {std::make_exception_ptr(Error(ModelDownloadError::response)), "服务器未接受下载请求"},
        {std::make_exception_ptr(Error(ModelDownloadError::length)), "模型下载不完整"},
        {std::make_exception_ptr(Error(ModelDownloadError::resourceLimit)), "模型下载超过允许大小"},
        {std::make_exception_ptr(Error(ModelDownloadError::authentication)), "下载需要额外认证，已停止"},
        {std::make_exception_ptr(Error(SpeakerError::invalidModel)), "模型文件未通过校验"},
        {std::make_exception_ptr(Error(SpeakerError::busy)), "模型仍在使用，请稍后重试"},
        {std::make_exception_ptr(Error(SpeakerError::resourceLimit)), "模型文件超过允许大小"},
        {std::make_exception_ptr(Error(SpeakerError::conflict)), "模型操作未完成，请重试"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(SpeakerModelController::message(exceptionOf(error)), text);
}

} // namespace
} // namespace orvane::test
