/*
 * Pins the sentences that tell a user why live transcription failed or could not begin. The first
 * test hands errors straight to realtimeFailureLabel, while the second goes through the
 * controller's ask() and reads its notice. Each refusal must also leave no consent open, so that
 * its reason is not shown beside something to confirm.
 */
#include "app/live/RealtimeTexts.h"

#include "core/providers/ProviderDestination.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "local/live/RealtimeCredentialReads.h"
#include "support/app/TestApp.h"

namespace orvane {
namespace {

using namespace test;

TEST(RealtimeTextsTest, EveryFailureOfLiveTranscriptionHasItsSentence) {
    using enum RealtimeError;
    // Several codes share a sentence: both invalid ones read like wrongTask, and unavailable, busy
    // and providerFailed are all an interrupted service.
    const std::pair<RealtimeError, const char*> live[] = {
        {invalidInput, "实时音频格式不可用"},
        {invalidDestination, "实时响应或目的地无效"},
        {invalidResponse, "实时响应或目的地无效"},
        {wrongTask, "实时响应或目的地无效"},
        {messageTooLarge, "实时消息达到资源上限"},
        {unavailable, "实时服务已中断"},
        {conflict, "实时配置或任务已变更"},
        {busy, "实时服务已中断"},
        {unauthorized, "实时凭据未通过鉴权"},
        {forbidden, "实时服务权限不足"},
        {rateLimited, "实时服务已限流"},
        {timedOut, "实时服务超时"},
        {providerFailed, "实时服务已中断"},
        {interrupted, "实时音频已出现缺口"},
        {cancelled, "实时转写已停止"},
    };
    // Since rows share texts, the code is printed with a mismatch to tell which row it was.
    for (const auto& [code, text] : live)
        EXPECT_EQ(realtimeFailureLabel(Error(code)), text) << rawValue(code);
    // An engine on this machine that falls behind is no service.
    EXPECT_EQ(realtimeFailureLabel(Error(timedOut), true), "本机语音识别处理超时");
    // The flag for an engine on this machine changes the words of a timeout, but not those of
    // unavailable.
    EXPECT_EQ(realtimeFailureLabel(Error(unavailable), true), "实时服务已中断");

    // These codes are written in full because a bare `unavailable` means the RealtimeError one
    // here, which has a different sentence.
    const std::pair<SystemSpeechEngineError, const char*> onDevice[] = {
        {SystemSpeechEngineError::unavailable, "本机语音识别不可用"},
        {SystemSpeechEngineError::unsupportedLocale, "本机语音识别不支持所选语言"},
        {SystemSpeechEngineError::modelNotInstalled, "本机语音模型未安装，请在设置中下载"},
        {SystemSpeechEngineError::invalidAudio, "本机识别音频格式不可用"},
        {SystemSpeechEngineError::notStarted, "本机识别音频格式不可用"},
    };
    for (const auto& [code, text] : onDevice)
        EXPECT_EQ(realtimeFailureLabel(Error(code)), text) << rawValue(code);

    EXPECT_EQ(realtimeFailureLabel(RealtimeCredentialReadPending()), "凭据读取仍未完成，请稍后再试");
    // Whatever else ends a job, a cancelled task included, is the service's interruption.
    EXPECT_EQ(realtimeFailureLabel(Cancelled()), "实时服务已中断");
    // Errors without words of their own end in the general sentence, and a message such as
    // "keyring" does not reach the user.
    EXPECT_EQ(realtimeFailureLabel(Error(ProviderConfigurationError::invalidBinding)), "实时服务已中断");
    EXPECT_EQ(realtimeFailureLabel(std::runtime_error("keyring")), "实时服务已中断");
}

TEST(RealtimeTextsTest, AConsentThatCannotBeKeptIsRefusedWithItsReason) {
    TestApp app;
    RealtimeController& realtime = app->realtime;
    // `change` edits the fields before the configuration is built from them, so each case states
    // only what differs from the defaults.
    const auto live = [](auto change) {
        ProviderFields fields(ProviderPurpose::realtime);
        fields.mode = TranscriptionMode::realtime;
        change(fields);
        return ProviderConfiguration(fields, 1);
    };
    const auto onDevice = live([](ProviderFields& fields) {
        fields.realtimeEngine = RealtimeEngineKind::systemSpeech;
        fields.realtimeLocale = "zh_CN";
    });
    // The on-device engine cannot be configured without a language, so that refusal is not reachable from here.
    const std::pair<ProviderConfiguration, const char*> refusals[] = {
        {live([](ProviderFields& fields) { fields.websocket = "wss://dashscope.aliyuncs.com/elsewhere"; }),
         "实时服务地址或模型无效"},
        {live([](ProviderFields&) {}), "请先保存实时转写凭据"},
    };
    // No key is saved in this test, yet the first case is refused for its address: the destination
    // is judged before the credential.
    for (const auto& [configuration, text] : refusals) {
        realtime.ask(configuration, std::nullopt);
        EXPECT_EQ(realtime.notice(), text);
        EXPECT_FALSE(realtime.consent());
    }
    // With the engine taken away, the refusal names on-device recognition and not a missing
    // credential.
    realtime.setLocalEngine({});
    realtime.ask(onDevice, std::nullopt);
    EXPECT_EQ(realtime.notice(), "本机语音识别不可用");
    EXPECT_FALSE(realtime.consent());
}

} // namespace
} // namespace orvane
