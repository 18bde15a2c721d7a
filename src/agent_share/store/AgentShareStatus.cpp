/*
 * Puts the state of the share store into words, as a sentence for the agent or a short name for
 * status output, and makes the errors of a read. An error made from a status keeps it beside its
 * sentence; one about an argument or a recording that is not found has none.
 */
#include "agent_share/store/AgentShareStatus.h"

#include <fmt/format.h>

#include <utility>

namespace orvane {

std::string AgentShareStatus::message() const {
    switch (state) {
    case State::ready:
        return "可用";
    case State::incompatible:
        return "共享库格式与当前程序版本不一致。请更新 Orvane 并重新打开一次。";
    case State::unavailable:
        // The order matters: a store being replaced needs only a wait, so with both flags set the
        // full disk goes unmentioned, and `reason` is told only when neither is set.
        if (updating)
            return "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。";
        if (diskFull)
            return "共享库暂不可用：共享目录所在的磁盘已满，请让用户释放该磁盘的空间后再试。";
        return fmt::format("共享库暂不可用：{}。重新打开 Orvane 会按当前授权重建。", reason);
    case State::disabled:
        return "用户已在 Orvane 中关闭 Agent 接入。";
    case State::notConfigured:
        return "尚未开启 Agent 接入。请在 Orvane 设置的「Agent 接入」中开启并授权项目。";
    }
    std::unreachable();
}

std::string AgentShareStatus::description() const {
    switch (state) {
    case State::ready:
        return "ready";
    case State::incompatible:
        return version ? fmt::format("incompatible(version: Optional({}))", *version) : "incompatible(version: nil)";
    case State::unavailable:
        return fmt::format("unavailable(reason: \"{}\")", reason);
    case State::disabled:
        return "disabled";
    case State::notConfigured:
        return "notConfigured";
    }
    std::unreachable();
}

// The base is initialised before status_, so the sentence is made before the status is moved from.
AgentShareReadError::AgentShareReadError(AgentShareStatus status)
    : std::runtime_error(status.message()), status_(std::move(status)) {}

AgentShareReadError AgentShareReadError::invalidArgument(const std::string& message) {
    return AgentShareReadError("参数错误：" + message);
}

AgentShareReadError AgentShareReadError::notFound() {
    return AgentShareReadError("找不到该录音，或它已不在授权范围内。");
}

} // namespace orvane
