/*
 * Turns failures into the Chinese sentences a user reads and compares them with the expected text.
 * One table covers the plain label of a SummaryError; the other sends a single failure through the
 * summary, title and question notices, together with a flag for whether a request had gone out.
 * Both tables are walked by a plain loop, so a new wording needs a row and no new test code.
 */
#include "app/summary/SummaryFailure.h"

#include "core/providers/CredentialBackendTarget.h"
#include "core/summary/SummaryError.h"
#include "local/providers/CredentialStore.h"
#include "support/base/Testing.h"

#include <stdexcept>
#include <system_error>

namespace orvane::test {
namespace {

TEST(SummaryFailure, EachErrorHasItsSentence) {
    using enum SummaryError;
    // The general sentence, expected for codes without a label of their own, such as busy or
    // emptyAnswer. A std::runtime_error gets it too, so its internal text "disk" does not reach
    // the user.
    const std::string other = "纪要处理失败，原资料保留";
    const std::pair<SummaryError, std::string> cases[] = {
        {invalidSource, "没有完整且匹配的转写来源"},
        {invalidScope, "文字范围无效，请检查起始字和结束字"},
        {scopeRequired, "正文超过范围上限，请明确选择较小文本范围"},
        {invalidResponse, "纪要响应或引用无效"},
        {invalidDestination, other},
        {responseTooLarge, "纪要响应超过上限"},
        {conflict, "来源或配置已变更，请重新确认"},
        {busy, other},
        {unavailable, other},
        {requestLimit, "任务请求次数达到上限"},
        {unauthorized, "总结凭据鉴权失败"},
        {forbidden, "总结服务权限不足"},
        {rateLimited, "总结请求受限，请稍后明确重试"},
        {timedOut, "总结请求超时"},
        {outputTruncated, "纪要输出达到预算上限，未保存不完整结果；请取消当前任务后选择较小的文字范围或更换模型"},
        {unfinishedJob, "这条录音有未完成的纪要，请先重试或取消"},
        {jobLimit, "这条录音的纪要任务已达 20 个上限，未外发任何内容"},
        {refused, "模型拒绝回答这次请求"},
        {notInForm, "模型未按要求的格式回答"},
        {answerTooLong, other},
        {emptyAnswer, other},
    };
    // A new enumerator fails here until it has a row. Only the counts are compared, so list each
    // code once.
    ASSERT_EQ(std::size(cases), allCases<SummaryError>().size());
    for (const auto& [code, label] : cases)
        EXPECT_EQ(summaryFailureLabel(Error(code)), label) << label;
    // Cancelled is a type apart from Error, and its sentence speaks of a stop and not of a
    // failure.
    EXPECT_EQ(summaryFailureLabel(Cancelled()), "纪要处理已停止");
    EXPECT_EQ(summaryFailureLabel(std::runtime_error("disk")), other);
}

// Summaries, titles and questions name the same causes, and warn of a second bill only once a request went out.
TEST(SummaryFailure, ACauseIsNamedAlikeAndABillOnlyWarnedOfOnceSent) {
    using enum SummaryError;
    // The rows mix Error objects built from several enums with a std::system_error. An
    // exception_ptr holds any of them without slicing off the derived type that the wording
    // depends on.
    struct Case {
        std::exception_ptr error;
        bool sent;
        std::string summary, title, question;
    };
    // The meaning of the number depends on the code: 30 with rateLimited is a wait in seconds, 500
    // with unavailable is an HTTP status.
    const auto error = [](auto code, std::int64_t number = 0) { return std::make_exception_ptr(Error(code, number)); };
    // Where a cause has its own words, the summary adds that finished stages are kept, the title
    // that the old title is kept, and the question wraps it in "no answer". Rows with sent set end
    // in the billing warning as well. Some codes differ by feature: unavailable with 200 means the
    // answer broke off after a good status, outputTruncated advises a smaller range only for
    // summaries, and answerTooLong is explained only for questions.
    const Case cases[] = {
        {error(NativeCredentialError::denied), false, "系统钥匙串未解锁，未能读取 API Key；已完成阶段保留",
         "系统钥匙串未解锁，未能读取 API Key，原标题保留", "未获得回答：系统钥匙串未解锁，未能读取 API Key。"},
        {error(CredentialBackendError::unavailable), false, "系统钥匙串不可用，未能读取 API Key；已完成阶段保留",
         "系统钥匙串不可用，未能读取 API Key，原标题保留", "未获得回答：系统钥匙串不可用，未能读取 API Key。"},
        {std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())), false,
         "磁盘空间不足，纪要未完成；已完成阶段保留", "磁盘空间不足，原标题保留", "未获得回答：磁盘空间不足。"},
        {error(unauthorized), true, "总结凭据鉴权失败；已完成阶段保留，重试可能再次计费",
         "总结凭据鉴权失败，原标题保留；重试可能再次计费", "未获得回答：总结凭据鉴权失败。重试可能再次计费。"},
        {error(rateLimited, 30), true, "总结请求受限，请在 30 秒后明确重试；已完成阶段保留，重试可能再次计费",
         "总结请求受限，请在 30 秒后明确重试，原标题保留；重试可能再次计费",
         "未获得回答：总结请求受限，请在 30 秒后明确重试。重试可能再次计费。"},
        {error(unavailable, 500), true, "总结服务出错（HTTP 500）；已完成阶段保留，重试可能再次计费",
         "总结服务出错（HTTP 500），原标题保留；重试可能再次计费",
         "未获得回答：总结服务出错（HTTP 500）。重试可能再次计费。"},
        {error(unavailable, 200), true, "回答在传输中断开，未收到完整回答；已完成阶段保留，重试可能再次计费",
         "回答在传输中断开，未收到完整回答，原标题保留；重试可能再次计费",
         "未获得回答：回答在传输中断开，未收到完整回答。重试可能再次计费。"},
        {error(refused), true, "模型拒绝回答这次请求；已完成阶段保留，重试可能再次计费",
         "模型拒绝回答这次请求，原标题保留；重试可能再次计费", "未获得回答：模型拒绝回答这次请求。重试可能再次计费。"},
        {error(outputTruncated), true,
         "纪要输出达到预算上限，未保存不完整结果；请取消当前任务后选择较小的文字范围或更换模型；已完成阶段保留，重试可"
         "能再"
         "次计费",
         "标题回答达到输出上限，原标题保留；重试可能再次计费",
         "未获得回答：回答达到模型输出上限，未显示不完整内容。重试可能再次计费。"},
        {error(answerTooLong), true, "纪要处理失败，原资料保留；已完成阶段保留，重试可能再次计费",
         "标题生成失败，原标题保留；重试可能再次计费", "未获得回答：回答过长，超出可显示的上限。重试可能再次计费。"},
        {error(conflict), false, "来源或配置已变更，请重新确认；已完成阶段保留", "标题生成失败，原标题保留",
         "未获得回答，请检查转写状态和模型连接。"},
    };
    for (const auto& [thrown, sent, summary, title, question] : cases) {
        // The row owns the exception through its exception_ptr, so the reference can serve all
        // three calls.
        const std::exception& caught = exceptionOf(thrown);
        EXPECT_EQ(summaryJobFailureNotice(caught, sent), summary);
        EXPECT_EQ(titleFailureNotice(caught, sent), title);
        EXPECT_EQ(questionFailureNotice(caught, sent), question);
    }
    // Long waits are given in minutes: 600 seconds read as 10 minutes, while the 30 above stay
    // seconds.
    EXPECT_EQ(summaryFailureLabel(Error(rateLimited, 600)), "总结请求受限，请在 10 分钟后明确重试");
}

} // namespace
} // namespace orvane::test
