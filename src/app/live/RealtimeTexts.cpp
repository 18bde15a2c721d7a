/*
 * Turns the errors and stored job states of live transcription into the Chinese texts that a user
 * reads. A failure is tested for its more telling meanings first and falls through to a general
 * sentence, so realtimeFailureLabel() always has a text to give. Phase and engine texts depend on
 * whether the configured engine sends audio away, which separates the wording for a service from
 * that for this machine. Nothing here keeps state, so the calls need no order.
 */
#include "app/live/RealtimeTexts.h"

#include "app/FailureCause.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "local/live/RealtimeCredentialReads.h"

namespace orvane {
namespace {

constexpr const char* serviceInterrupted = "实时服务已中断";

const char* label(SystemSpeechEngineError error) {
    using enum SystemSpeechEngineError;
    switch (error) {
    case unavailable:
        return "本机语音识别不可用";
    case unsupportedLocale:
        return "本机语音识别不支持所选语言";
    case modelNotInstalled:
        return "本机语音模型未安装，请在设置中下载";
    default:
        return "本机识别音频格式不可用";
    }
}

const char* label(RealtimeError error) {
    using enum RealtimeError;
    switch (error) {
    case invalidInput:
        return "实时音频格式不可用";
    case invalidDestination:
    case invalidResponse:
    case wrongTask:
        return "实时响应或目的地无效";
    case messageTooLarge:
        return "实时消息达到资源上限";
    case conflict:
        return "实时配置或任务已变更";
    case unauthorized:
        return "实时凭据未通过鉴权";
    case forbidden:
        return "实时服务权限不足";
    case rateLimited:
        return "实时服务已限流";
    case timedOut:
        return "实时服务超时";
    case interrupted:
        return "实时音频已出现缺口";
    case cancelled:
        return "实时转写已停止";
    // Codes without a text of their own read the same as an error that carries no code at all.
    default:
        return serviceInterrupted;
    }
}

const char* shortName(XASRModel model) {
    switch (model) {
    case XASRModel::fast:
        return "160";
    case XASRModel::balanced:
        return "480";
    case XASRModel::offline:
        return "offline";
    case XASRModel::fireRed:
        return "firered-asr2-aed";
    case XASRModel::qwen17:
        return "qwen3-asr-1.7b";
    }
    // A model without a case above would arrive here, which is undefined behaviour, so a new one
    // needs its case first.
    std::unreachable();
}

} // namespace

std::string realtimeFailureLabel(const std::exception& error, bool onDevice) {
    // An engine on this machine that does not keep up with the audio is no service.
    if (onDevice && isError(error, RealtimeError::timedOut))
        return "本机语音识别处理超时";
    if (const auto code = errorCode<SystemSpeechEngineError>(error))
        return label(*code);
    if (dynamic_cast<const RealtimeCredentialReadPending*>(&error))
        return "凭据读取仍未完成，请稍后再试";
    // Tried before the code below, so an error with a known cause names that cause even when it
    // also carries a RealtimeError.
    if (auto cause = causeTextOf(error, "实时服务"))
        return std::move(*cause);
    const auto code = errorCode<RealtimeError>(error);
    return code ? label(*code) : serviceInterrupted;
}

std::string savedTranscriptRefreshFailure(const std::exception& error) {
    return withCauseSentence("录音已保存，实时稿暂时无法刷新。", libraryCauseTextOf(error));
}

std::string realtimePhaseLabel(const RealtimeJobSnapshot& job) {
    using enum RealtimePhase;
    const bool cloud = sendsAudio(job.configuration.fields().realtimeEngine);
    switch (job.phase) {
    case registered:
    case connecting:
        return cloud ? "实时连接中" : "正在准备本机识别";
    case awaitingStart:
        return cloud ? "等待实时服务" : "正在载入本机语音模型";
    case streaming:
        return "实时转写中";
    case paused:
        return "实时转写已暂停";
    case finishing:
        return "接收最后正文";
    case complete:
        return "实时转写已完成";
    case cancelled:
        return "实时转写已取消";
    case interrupted:
    case failed:
        // Both leave the switch because their text depends on the gap: a failed job with an
        // overflow gap reports a backlog, and one without a gap just an interruption.
        break;
    }
    if (job.document.gap == RealtimeGapReason::discontinuity)
        return "音频不连续，转写不完整";
    return job.document.gap == RealtimeGapReason::overflow ? "音频积压，转写已中断" : "实时转写已中断";
}

std::string realtimeEngineLabel(const ProviderFields& fields) {
    if (sendsAudio(fields.realtimeEngine))
        return "云端";
    // The model form brings its own separator, since the state is put right behind it: fast gives
    // "R-IDI 160 · ".
    return fields.xASRModel ? fmt::format("R-IDI {} · ", shortName(*fields.xASRModel)) : "本机";
}

} // namespace orvane
