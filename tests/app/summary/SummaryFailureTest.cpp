#include "app/summary/SummaryFailure.h"

#include "core/summary/SummaryError.h"
#include "support/base/Testing.h"

#include <stdexcept>

namespace orvane::test {
namespace {

TEST(SummaryFailure, EachErrorHasItsSentence) {
    using enum SummaryError;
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
        {outputTruncated, "纪要输出达到预算上限，未保存不完整结果；请取消当前任务后调整输出预算"},
        {unfinishedJob, "这条录音有未完成的纪要，请先重试或取消"},
        {jobLimit, "这条录音的纪要任务已达 20 个上限，未外发任何内容"},
    };
    ASSERT_EQ(std::size(cases), allCases<SummaryError>().size());
    for (const auto& [code, label] : cases)
        EXPECT_EQ(summaryFailureLabel(Error(code)), label) << label;
    EXPECT_EQ(summaryFailureLabel(Cancelled()), "纪要处理已停止");
    EXPECT_EQ(summaryFailureLabel(std::runtime_error("disk")), other);
}

} // namespace
} // namespace orvane::test
