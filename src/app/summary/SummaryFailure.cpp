#include "app/summary/SummaryFailure.h"

#include "core/summary/SummaryError.h"

namespace orvane {

std::string summaryFailureLabel(const std::exception& error) {
    using enum SummaryError;
    if (isCancelled(error))
        return "纪要处理已停止";
    switch (errorCode<SummaryError>(error).value_or(unavailable)) {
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
    case unauthorized:
        return "总结凭据鉴权失败";
    case forbidden:
        return "总结服务权限不足";
    case rateLimited:
        return "总结请求受限，请稍后明确重试";
    case timedOut:
        return "总结请求超时";
    case outputTruncated:
        return "纪要输出达到预算上限，未保存不完整结果；请取消当前任务后调整输出预算";
    case unfinishedJob:
        return "这条录音有未完成的纪要，请先重试或取消";
    case jobLimit:
        return "这条录音的纪要任务已达 20 个上限，未外发任何内容";
    case invalidDestination:
    case busy:
    case unavailable:
        break;
    }
    return "纪要处理失败，原资料保留";
}

} // namespace orvane
