/*
 * Turns the exception that ended a summary, a title or a question into the sentence that the user
 * reads. Each kind of work first tests the codes that need wording of its own, then falls back on
 * requestFailureCause() for the shared causes, and last on a general sentence. The notices for
 * jobs, titles and questions build on that cause and add the warning of a second bill where
 * mayHaveBilled() calls for it.
 */
#include "app/summary/SummaryFailure.h"

#include "app/FailureCause.h"
#include "core/summary/SummaryError.h"

#include <fmt/format.h>

#include <optional>

namespace orvane {
namespace {

using enum SummaryError;

constexpr std::string_view billWarning = "重试可能再次计费";
constexpr std::string_view service = "总结服务";

std::string waitText(std::int64_t seconds) {
    // Minutes are rounded up, so the text never names a shorter wait than was asked: 119 stays in
    // seconds, 120 gives 2 minutes and 121 gives 3.
    return seconds < 120 ? fmt::format("{} 秒", seconds) : fmt::format("{} 分钟", (seconds + 59) / 60);
}

std::optional<std::string> providerAnswerCause(const Error<SummaryError>& error) {
    switch (error.code()) {
    case unauthorized:
        return "总结凭据鉴权失败";
    case forbidden:
        return "总结服务权限不足";
    case rateLimited:
        // For this code the number is the wait in seconds; zero or less means that none is known.
        return error.number() > 0 ? fmt::format("总结请求受限，请在 {}后明确重试", waitText(error.number()))
                                  : "总结请求受限，请稍后明确重试";
    case timedOut:
        return "总结请求超时";
    case unavailable:
        // Here the number is read as an HTTP status. 200 / 100 is 2: the service had accepted the
        // request and the answer broke off. A 503 gives no cause here and leaves the wording to
        // the caller.
        if (error.number() / 100 == 2)
            return "回答在传输中断开，未收到完整回答";
        return std::nullopt;
    case refused:
        return "模型拒绝回答这次请求";
    case notInForm:
        return "模型未按要求的格式回答";
    default:
        return std::nullopt;
    }
}

// The causes that summaries, titles and questions share: this computer's, and those of the provider's answer.
std::optional<std::string> requestFailureCause(const std::exception& error) {
    if (auto cause = causeTextOf(error, service))
        return cause;
    // The pointer form yields null for an exception of another type instead of throwing.
    const auto* typed = dynamic_cast<const Error<SummaryError>*>(&error);
    return typed ? providerAnswerCause(*typed) : std::nullopt;
}

// Codes without a text here, such as unauthorized, fall through to providerAnswerCause() by way of
// summaryFailureLabel().
std::optional<std::string> summaryCause(SummaryError code) {
    switch (code) {
    case invalidSource:
        return "没有完整且匹配的转写来源";
    case invalidScope:
        return "文字范围无效，请检查起始字和结束字";
    case scopeRequired:
        return "正文超过范围上限，请明确选择较小文本范围";
    case invalidResponse:
        return "纪要响应或引用无效";
    case responseTooLarge:
        return "纪要响应超过上限";
    case conflict:
        return "来源或配置已变更，请重新确认";
    case requestLimit:
        return "任务请求次数达到上限";
    case outputTruncated:
        return "纪要输出达到预算上限，未保存不完整结果；请取消当前任务后选择较小的文字范围或更换模型";
    case unfinishedJob:
        return "这条录音有未完成的纪要，请先重试或取消";
    case jobLimit:
        return "这条录音的纪要任务已达 20 个上限，未外发任何内容";
    default:
        return std::nullopt;
    }
}

// The text comes in without a full stop, and the separator joins the warning to it: a title that
// failed reads "标题生成失败，原标题保留；重试可能再次计费".
std::string withBill(std::string text, const std::exception& error, bool sent, std::string_view separator) {
    if (mayHaveBilled(error, sent))
        text.append(separator).append(billWarning);
    return text;
}

} // namespace

std::string summaryFailureLabel(const std::exception& error) {
    // Tested first, so that a stop is not reported as a failure with a cause.
    if (isCancelled(error))
        return "纪要处理已停止";
    if (isOutOfSpace(error))
        return "磁盘空间不足，纪要未完成";
    // A cause of this computer or of the link says more than the code that the work gave it.
    if (const auto code = errorCode<SummaryError>(error); code && !causeOf(error))
        if (auto cause = summaryCause(*code))
            return std::move(*cause);
    return requestFailureCause(error).value_or("纪要处理失败，原资料保留");
}

std::string summaryJobFailureNotice(const std::exception& error, bool sent) {
    return withBill(summaryFailureLabel(error) + "；已完成阶段保留", error, sent, "，");
}

std::string titleFailureNotice(const std::exception& error, bool sent) {
    std::string cause;
    // The shared causes have no text for this code, and the one in summaryCause() advises a
    // smaller text range, which does not fit a title.
    if (isError(error, outputTruncated))
        cause = "标题回答达到输出上限";
    else
        cause = requestFailureCause(error).value_or("标题生成失败");
    return withBill(cause + "，原标题保留", error, sent, "；");
}

std::string questionFailureNotice(const std::exception& error, bool sent) {
    std::optional<std::string> cause;
    if (isError(error, outputTruncated))
        cause = "回答达到模型输出上限，未显示不完整内容";
    else if (isError(error, answerTooLong))
        cause = "回答过长，超出可显示的上限";
    else if (isError(error, emptyAnswer))
        cause = "模型没有给出回答";
    else
        cause = requestFailureCause(error);
    // This text already ends in a full stop, so the warning follows as a sentence of its own and
    // not through withBill().
    auto text = cause ? fmt::format("未获得回答：{}。", *cause) : std::string("未获得回答，请检查转写状态和模型连接。");
    return mayHaveBilled(error, sent) ? text.append(billWarning).append("。") : text;
}

std::string summaryRevealFailureNotice(const std::exception& error) {
    return withCauseSentence("暂时无法读取资料库，请稍后再试。", libraryCauseTextOf(error));
}

} // namespace orvane
