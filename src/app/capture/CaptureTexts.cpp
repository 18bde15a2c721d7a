/*
 * Turns a capture snapshot into the lines shown to the user. Each function works from its
 * arguments alone, and those returning an optional give nothing when there is nothing to tell. The
 * notices about space, the archive and the microphone apply only while a capture records or is
 * paused; interruptionLabel() covers what stopped it or kept it from starting.
 */
#include "app/capture/CaptureTexts.h"

#include "app/FailureCause.h"
#include "app/Notice.h"
#include "core/library/TimeFormatting.h"

#include <fmt/core.h>

#include <cmath>

namespace orvane {

namespace {

bool isRunning(const CaptureSnapshot& snapshot) {
    return isOneOf(snapshot.status, CaptureStatus::recording, CaptureStatus::paused);
}

} // namespace

std::string_view sourceLabel(CaptureSourceMode mode) {
    return mode == CaptureSourceMode::microphone ? "麦克风"
           : mode == CaptureSourceMode::system   ? "系统音频"
                                                 : "麦克风与系统音频";
}

std::string_view statusLabel(CaptureStatus status) {
    using enum CaptureStatus;
    // Without a default case, the compiler can warn when a new status has no label here.
    switch (status) {
    case idle:
        return "新录音";
    case requesting:
        return "正在授权";
    case recording:
        return "录音中";
    case paused:
        return "已暂停";
    case interrupted:
        return "已中断";
    case finalizing:
        return "正在保存";
    case saved:
        return "已保存";
    case savedPartial:
        return "片段已保存";
    case error:
        return "录音未完成";
    }
    std::unreachable();
}

// The interruption picks the line, and the session, the status and the source selection refine it.
// A session ID means there is a recording to finish, so only then may the text ask the user to
// press finish.
std::optional<std::string> interruptionLabel(const CaptureSnapshot& snapshot) {
    using enum CaptureInterruption;
    if (!snapshot.interruption)
        return std::nullopt;
    // Neither a full or read-only disk nor a failed save is true any more once the recording is saved.
    if (isOneOf(*snapshot.interruption, lowDisk, readOnlyLibrary, libraryCutOff, codec) &&
        isOneOf(snapshot.status, CaptureStatus::saved, CaptureStatus::savedPartial))
        return std::nullopt;
    // The same interruption reads differently for a capture with a source selection: noDevice then
    // speaks of the system audio, and without one of the microphone.
    const bool perSource = snapshot.sourceSelection.has_value();
    switch (*snapshot.interruption) {
    case denied:
        return "麦克风权限被拒绝";
    case restricted:
        return "麦克风权限受限制";
    case noDevice:
        return perSource ? "系统音频采集已停止" : "麦克风不可用";
    case formatChanged:
        return perSource ? "音源时间或格式不连续，片段已保留" : "输入格式已变更";
    case queueOverflow:
        return "音频队列已满，片段保留";
    case disconnected:
        return "麦克风已断开";
    case sleep:
        return "睡眠中断了录音";
    case storage:
        return "写入失败，片段保留";
    case readOnlyLibrary:
        // A save that failed on a place gone read-only, which works once it can be written again.
        if (snapshot.sessionID && snapshot.status == CaptureStatus::error)
            return causeText({Cause::readOnly}, {}) + "，未能保存；可以写入后再点完成";
        // Reached without a session, or with one whose save has not failed.
        return std::string(unwritableLibraryNotice);
    case libraryCutOff:
        // A network mount or a FUSE folder whose link dropped: once it is mounted again, a stop saves what reached it.
        if (!snapshot.sessionID)
            return "资料库所在位置已断开，无法开始录音；恢复连接后再试";
        // Tested after the missing session, because a start that failed may carry the error status
        // too and has nothing to save.
        if (snapshot.status == CaptureStatus::error)
            return "资料库所在位置已断开，未能保存；恢复连接后再点完成";
        return "资料库所在位置已断开，录音已停止；恢复连接后请点完成保存";
    case noSoundServer:
        return std::string(noSoundServerNotice);
    case codec:
        return perSource ? "资料尚未恢复完整，来源片段已保留" : "保存失败，片段保留";
    case libraryBusy:
        // Both openings end in a comma, so the cause continues the sentence.
        return (perSource ? "资料尚未恢复完整，来源片段已保留，" : "保存失败，片段保留，") +
               causeText({Cause::libraryBusy}, {});
    case cancelled:
        return "录音已取消";
    case invalidSamples:
        return "输入音频无效";
    case resourceLimit:
        return "已达到单场录音上限";
    case stopUnconfirmed:
        return "输入尚未确认停止，请重试停止";
    case lowDisk:
        // Three stages: no session means the recording never began, an error means the save
        // failed, and otherwise the recording stopped and waits to be saved.
        if (!snapshot.sessionID)
            return "磁盘空间不足，请至少留出 2 GB 再录音";
        // A save that failed for want of room, which works once there is some.
        if (snapshot.status == CaptureStatus::error)
            return "磁盘空间不足，未能保存；腾出空间后再点完成";
        return "磁盘空间不足，录音已停止，请点完成保存";
    }
    std::unreachable();
}

std::optional<std::string> spaceNotice(const CaptureSnapshot& snapshot) {
    if (!isRunning(snapshot) || !snapshot.remainingMinutes)
        return std::nullopt;
    // Zero minutes left gets the warning of an imminent stop instead of “0 分钟”.
    if (*snapshot.remainingMinutes <= 0)
        return "磁盘空间即将用尽，录音会自动停止";
    return fmt::format("磁盘空间不足，约还能录 {} 分钟", *snapshot.remainingMinutes);
}

std::optional<std::string> archiveNotice(const CaptureSnapshot& snapshot) {
    if (!isRunning(snapshot) || (!snapshot.archiveBehind && !snapshot.droppingAudio))
        return std::nullopt;
    // Tested first, because both flags may be set and lost audio matters more than late writing.
    if (snapshot.droppingAudio)
        return "磁盘繁忙，内存已满，部分录音正在丢失";
    return "磁盘繁忙，最近的录音暂存在内存中，尚未写入磁盘";
}

std::optional<std::string> microphoneNotice(const CaptureSnapshot& snapshot) {
    const auto& route = snapshot.microphoneRoute;
    if (!isRunning(snapshot))
        return std::nullopt;
    // Nothing at all is heard then, neither the system nor a microphone.
    if (snapshot.soundServerAway)
        return "声音服务已断开，恢复后自动继续";
    // The selected route is the normal case and needs no line. The sound server is tested before
    // it, so its loss is told whatever the route says.
    if (route == MicrophoneRoute::selected())
        return std::nullopt;
    if (route.isUnavailable())
        return snapshot.sourceSelection ? "麦克风已断开，正在继续录制系统音频" : "麦克风已断开，接入麦克风后自动继续";
    // Here another microphone has taken over, and its name tells the user which one is heard.
    return snapshot.sourceSelection ? fmt::format("麦克风已断开，已切换到“{}”继续录音", route.name)
                                    : fmt::format("麦克风已切换到“{}”，录音继续", route.name);
}

std::string quietNotice(double quiet, double remaining) {
    // Rounded up, so time that is left never shows as zero: 61 seconds gives 2 minutes, 60 gives
    // “60 秒”, and 0.3 gives “1 秒”.
    const auto rest = remaining > 60 ? fmt::format("{} 分钟", std::lround(std::ceil(remaining / 60)))
                                     : fmt::format("{} 秒", std::lround(std::ceil(remaining)));
    return fmt::format("已安静 {}，{}后停止", TimeFormatting::timestamp(quiet), rest);
}

std::string renameAfterSaveFailure(const std::exception& error) {
    return withCauseSentence("录音已保存，标题未能更新，请重新命名。", libraryCauseTextOf(error));
}

} // namespace orvane
