/*
 * Turns a failed reply of the hosted service into an exception, and a failure into the sentence
 * for the user. The error code in the body is consulted first; the HTTP status decides only when
 * that code is absent, unreadable or not in the table. The failure thrown can then be passed to
 * isRetryable to learn whether repeating the request makes sense.
 */
#include "core/hosted/ManagedFailure.h"

#include "base/Json.h"
#include "core/post/PostTranscriptionError.h"

#include <utility>

namespace orvane {

using enum ManagedFailure;

std::string_view failureMessage(ManagedFailure failure) {
    switch (failure) {
    case loginRequired:
        return "请在录后转写设置中重新登录 Orvane 账号";
    case invalidOTP:
        return "验证码错误或已失效，请重新获取";
    case quotaExceeded:
        return "可用转写时长不足";
    case rateLimited:
        return "请求过于频繁，请稍后重试";
    case concurrent:
        return "同时转写的任务已达上限，请稍后重试";
    case dailyLimit:
        return "托管服务今日额度已用完，请稍后重试";
    case unavailable:
        return "Orvane 托管服务暂不可用，请稍后重试";
    case audioTooLarge:
        return "音频超过服务限制，请缩短后重试";
    case invalidAudio:
        return "音频格式或校验不符，请检查音频";
    case blocked:
        return "此段内容无法转写";
    case timeout:
        return "请求超时，请稍后重试";
    case invalidRequest:
        return "请检查填写的内容";
    case conflict:
        return "任务状态已变化，请重新确认";
    case invalidResponse:
        return "托管服务返回的结果无法读取";
    case credentialUnavailable:
        return "无法访问系统钥匙串，请解锁后重试";
    case resultLost:
        return "云端已结算，但未收到正文。重新转写会再次扣费";
    }
    // The switch has no default, so a value added to the enum needs its own case: getting here is
    // undefined behaviour.
    std::unreachable();
}

void throwManagedFailure(int status, std::string_view body) {
    using enum ManagedFailure;
    // Codes match exactly, including case, and several may share one failure. A code left out of
    // this table is not an error; it falls through to the status.
    static const std::map<std::string, ManagedFailure> meanings{{"UNAUTHORIZED", loginRequired},
                                                                {"INVALID_OTP", invalidOTP},
                                                                {"QUOTA_EXCEEDED", quotaExceeded},
                                                                {"RATE_LIMITED", rateLimited},
                                                                {"CONCURRENCY_LIMIT", concurrent},
                                                                {"DAILY_LIMIT", dailyLimit},
                                                                {"AUDIO_TOO_LARGE", audioTooLarge},
                                                                {"INVALID_AUDIO", invalidAudio},
                                                                {"INVALID_REQUEST", invalidRequest},
                                                                {"BLOCKED", blocked},
                                                                {"TIMEOUT", timeout},
                                                                {"INVALID_STATE", conflict},
                                                                {"IDEMPOTENCY_CONFLICT", conflict},
                                                                {"NOT_FOUND", conflict},
                                                                {"UNAVAILABLE", unavailable},
                                                                {"SERVICE_UNAVAILABLE", unavailable},
                                                                {"PROVIDER_ERROR", unavailable}};
    std::string code;
    try {
        // Expects an object "error" that holds a string "code". If the body is not JSON or lacks
        // either, code stays empty.
        code = field<std::string>(member(parseJson(body), "error"), "code");
    } catch (const Error<JsonError>&) {
        // Then the status decides.
    }
    // Handled apart from the table because it maps to an error of another type.
    require(code != "MAX_TOKENS", PostTranscriptionError::truncated);
    // The code outranks the status: QUOTA_EXCEEDED sent with 429 gives quotaExceeded, not
    // rateLimited.
    if (meanings.contains(code))
        throw Error(meanings.at(code), status);
    require(status != 401, loginRequired);
    // A 500 or a 404 without a known code becomes unavailable, and so counts as retryable.
    throw Error(status == 429 ? rateLimited : unavailable, status);
}

bool isRetryable(ManagedFailure failure) {
    // A lost result must stay out of this list, since by its message another transcription is
    // charged again.
    return isOneOf(failure, rateLimited, concurrent, dailyLimit, unavailable, timeout);
}

} // namespace orvane
