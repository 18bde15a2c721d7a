/*
 * Checks how a failed reply of the hosted service becomes an error, and what that error tells the
 * user. A status and a body go through throwManagedFailure, and the helper turns whatever is
 * thrown into a code name that tables can compare. A known code in the body decides; otherwise the
 * status does. The last case ties the failures to their sentences and to whether they may be
 * retried.
 */
#include "core/hosted/ManagedFailure.h"

#include "core/post/PostTranscriptionError.h"
#include "support/base/Testing.h"

#include <fmt/format.h>

namespace orvane::test {
namespace {

using enum ManagedFailure;

// What a reply other than 200 is taken for.
std::string meaningOf(int status, std::string_view body) {
    // Two error types are tried in turn, since a reply can also end as a PostTranscriptionError,
    // as MAX_TOKENS does. Another exception gives its own text, which then shows up in the failed
    // comparison.
    try {
        throwManagedFailure(status, body);
    } catch (const std::exception& error) {
        if (const auto failure = errorCode<ManagedFailure>(error))
            return codeName(*failure);
        if (const auto failure = errorCode<PostTranscriptionError>(error))
            return codeName(*failure);
        return error.what();
    }
    // Reached when the call returns normally; the text equals no code name, so the comparison
    // fails instead of passing unnoticed.
    return "nothing was thrown";
}

std::string envelope(std::string_view code) {
    // Doubled braces are how fmt writes a single one. The code goes in unescaped, so it must hold
    // no quotes or backslashes.
    return fmt::format(R"({{"error":{{"code":"{}","message":"ignored"}},"requestId":"r-1"}})", code);
}

TEST(ManagedFailures, AReadableCodeWinsOverTheStatus) {
    // Several codes may share a meaning: three stand for conflict and three for unavailable. Every
    // code is tried with five statuses, so UNAUTHORIZED means loginRequired even with 500, and
    // TIMEOUT stays a timeout with 401.
    const std::pair<const char*, std::string> codes[] = {
        {"MAX_TOKENS", codeName(PostTranscriptionError::truncated)},
        {"UNAUTHORIZED", codeName(loginRequired)},
        {"INVALID_OTP", codeName(invalidOTP)},
        {"QUOTA_EXCEEDED", codeName(quotaExceeded)},
        {"RATE_LIMITED", codeName(rateLimited)},
        {"CONCURRENCY_LIMIT", codeName(concurrent)},
        {"DAILY_LIMIT", codeName(dailyLimit)},
        {"AUDIO_TOO_LARGE", codeName(audioTooLarge)},
        {"INVALID_AUDIO", codeName(invalidAudio)},
        {"INVALID_REQUEST", codeName(invalidRequest)},
        {"BLOCKED", codeName(blocked)},
        {"TIMEOUT", codeName(timeout)},
        {"INVALID_STATE", codeName(conflict)},
        {"IDEMPOTENCY_CONFLICT", codeName(conflict)},
        {"NOT_FOUND", codeName(conflict)},
        {"UNAVAILABLE", codeName(unavailable)},
        {"SERVICE_UNAVAILABLE", codeName(unavailable)},
        {"PROVIDER_ERROR", codeName(unavailable)},
    };
    for (const auto& [code, meaning] : codes)
        for (const int status : {400, 401, 429, 500, 503})
            EXPECT_EQ(meaningOf(status, envelope(code)), meaning) << code << " with " << status;
}

TEST(ManagedFailures, WithoutAKnownCodeTheStatusDecides) {
    // The bodies cover no JSON at all, an error that is no object, a code that is a number, a code
    // that is missing or in the wrong place, and codes that are unknown. Case matters: timeout in
    // small letters is not a known code.
    const char* unreadable[] = {
        "",
        "<html><body>Bad Gateway</body></html>",
        R"({"error":"RATE_LIMITED"})",
        R"({"error":{"code":429}})",
        R"({"error":{"message":"TIMEOUT"}})",
        R"({"code":"TIMEOUT"})",
        R"({"error":{"code":"timeout"}})",
        R"({"error":{"code":"SOMETHING_NEW"}})",
    };
    // Only 401 and 429 have a meaning of their own here; 400 and even 201 fall to unavailable
    // along with 500.
    const std::pair<int, ManagedFailure> statuses[] = {
        {401, loginRequired}, {429, rateLimited}, {500, unavailable}, {400, unavailable}, {201, unavailable}};
    for (const auto* body : unreadable)
        for (const auto& [status, meaning] : statuses)
            EXPECT_EQ(meaningOf(status, body), codeName(meaning)) << body << " with " << status;
}

TEST(ManagedFailures, EachHasItsSentenceAndOnlyPassingOnesMayBeTriedAgain) {
    // The rows follow the order of the enumeration. The five that may be tried again are the ones
    // whose sentence asks the user to retry later (请稍后重试); others that mention a retry first ask
    // for something to be changed or unlocked.
    const std::tuple<ManagedFailure, std::string_view, bool> rows[] = {
        {loginRequired, "请在录后转写设置中重新登录 Orvane 账号", false},
        {invalidOTP, "验证码错误或已失效，请重新获取", false},
        {quotaExceeded, "可用转写时长不足", false},
        {rateLimited, "请求过于频繁，请稍后重试", true},
        {concurrent, "同时转写的任务已达上限，请稍后重试", true},
        {dailyLimit, "托管服务今日额度已用完，请稍后重试", true},
        {unavailable, "Orvane 托管服务暂不可用，请稍后重试", true},
        {audioTooLarge, "音频超过服务限制，请缩短后重试", false},
        {invalidAudio, "音频格式或校验不符，请检查音频", false},
        {blocked, "此段内容无法转写", false},
        {timeout, "请求超时，请稍后重试", true},
        {invalidRequest, "请检查填写的内容", false},
        {conflict, "任务状态已变化，请重新确认", false},
        {invalidResponse, "托管服务返回的结果无法读取", false},
        {credentialUnavailable, "无法访问系统钥匙串，请解锁后重试", false},
        {resultLost, "云端已结算，但未收到正文。重新转写会再次扣费", false},
    };
    // A new failure without a row stops the test here. It has to stop, because the loop uses the
    // row number as an index into allCases.
    ASSERT_EQ(std::size(rows), allCases<ManagedFailure>().size());
    for (std::size_t index = 0; const auto& [failure, message, retryable] : rows) {
        EXPECT_EQ(failure, allCases<ManagedFailure>()[index++]);
        EXPECT_EQ(failureMessage(failure), message) << rawValue(failure);
        EXPECT_EQ(isRetryable(failure), retryable) << rawValue(failure);
    }
}

} // namespace
} // namespace orvane::test
