/*
 * Turns the exceptions of a transcription into the sentences that the user reads, and tells
 * whether a hosted refusal came before anything was accepted. postJobFailureNotice() goes from the
 * most telling cause to the most general, and the first match wins, so the order of its checks
 * decides the text. postFailureLabel() is its last resort, and also serves the connection test.
 */
#include "app/post/PostFailure.h"

#include "app/FailureCause.h"
#include "core/hosted/ManagedFailure.h"
#include "core/live/XASRModel.h"
#include "core/post/PostTranscriptionError.h"
#include "core/speech/SystemSpeechEngineError.h"

#include <fmt/format.h>

#include <utility>

namespace orvane {
namespace {

std::string_view labelOf(PostTranscriptionError code) {
    using enum PostTranscriptionError;
    switch (code) {
    case invalidInput:
        return "请检查转写模型、音频格式和请求参数";
    case invalidDestination:
        return "转写服务地址与确认范围不符";
    case invalidResponse:
        return "转写响应无效";
    case responseTooLarge:
        return "转写响应超过上限";
    case unavailable:
        return "无法连接转写服务或服务暂不可用";
    case cancelled:
        return "转写已取消";
    case unauthorized:
        return "转写鉴权失败";
    case forbidden:
        return "转写权限不足";
    case rateLimited:
        return "转写配额不足或请求过于频繁，请检查配额或稍后重试";
    case timedOut:
        return "转写请求超时";
    case audioTooLarge:
        return "音频超出服务限制，请缩短录音";
    case blocked:
        return "服务的安全策略拦截了转写";
    case emptyResponse:
        return "未收到转写正文，请检查音频中是否有语音";
    case truncated:
        return "转写达到模型输出上限，未保存截断内容，请缩短录音或改用其他模型";
    case fileProcessingFailed:
        return "云端音频文件处理失败";
    case modelUnavailable:
        return "转写模型或接口不可用，请检查模型 ID 和服务地址";
    case conflict:
    case busy:
    case unknown:
        return "转写未完成";
    }
    // Each enumerator has to return above. Without a default the compiler can warn of a new one
    // that is left out, and getting here is undefined behaviour.
    std::unreachable();
}

std::string systemRecognizerNotice(SystemSpeechEngineError code) {
    using enum SystemSpeechEngineError;
    if (code == modelNotInstalled)
        return "本机语言模型未安装，请在「设置 › 本机模型 › 语音转写」下载后重试。";
    // The two codes about the language or the device advise another model. Any other code is told
    // as audio that could not be read.
    return std::string(systemRecognizerName) + (isOneOf(code, unavailable, unsupportedLocale)
                                                    ? "不支持当前语言或设备，请选择其他本机模型。"
                                                    : "未能读取音频，已完成的正文保留。");
}

} // namespace

std::string postFailureLabel(const std::exception& error) {
    // A recognised cause goes before the error's own code. An error with neither is labelled as
    // `unknown`, the plain sentence that the transcription was not finished.
    if (auto cause = causeTextOf(error, "转写服务"))
        return std::move(*cause);
    return std::string(labelOf(errorCode<PostTranscriptionError>(error).value_or(PostTranscriptionError::unknown)));
}

bool refusedBeforeAccepting(const std::exception& error) {
    using enum ManagedFailure;
    // An error without a ManagedFailure code gives an empty optional, which equals none of these,
    // so it does not count as refused.
    return isOneOf(errorCode<ManagedFailure>(error), loginRequired, credentialUnavailable, quotaExceeded,
                   invalidRequest, audioTooLarge, invalidAudio, rateLimited, concurrent, dailyLimit);
}

// For a library cause in a cloud job, `sent` picks the ending: false says that the audio was not
// sent, true warns that a retry may be billed again. On the device it is the first in both cases.
std::string postJobFailureNotice(const std::exception& error, bool onDevice, bool sent) {
    if (isCancelled(error))
        return "转写已停止，已完成正文保留";
    // A library that cannot be written is named before anything of the model or the audio is blamed.
    if (const auto cause = libraryCauseTextOf(error))
        return onDevice || !sent
                   ? fmt::format("{}，{}转写未完成。已完成正文保留，音频未发送。", *cause, onDevice ? "本机" : "")
                   : *cause + "，转写未完成，已完成正文保留；重试可能再次计费";
    if (const auto code = errorCode<SystemSpeechEngineError>(error))
        return systemRecognizerNotice(*code);
    // Ends the on-device cases, so what follows may speak of the provider and of billing.
    if (onDevice)
        return "本机转写未完成，请检查模型和音频。已完成正文保留，音频未发送。";
    // Asked before the general label, whose text for this code lacks the advice to cancel the job
    // first.
    if (isError(error, PostTranscriptionError::truncated))
        return std::string(outputLimitNotice);
    if (errorCode<ManagedFailure>(error))
        return hostedFailureText(error, false);
    // Without the keyring there is no key to send with, so this sentence can say that the audio
    // stayed here.
    if (const auto cause = causeOf(error); cause && isOneOf(cause->kind, Cause::keyringLocked, Cause::keyringAbsent))
        return causeText(*cause, {}) + "。已完成正文保留，音频未发送。";
    return postFailureLabel(error) +
           (mayHaveBilled(error, sent) ? "，已完成正文保留；重试可能再次计费" : "，已完成正文保留");
}

std::string cloudCleanupUnknownNotice(const std::exception& error) {
    return withLibraryCause("无法确认 Gemini 云端文件清理状态", error);
}

} // namespace orvane
