/*
 * Erases recordings for good and words the outcome. eraseRecordings() tries the whole selection
 * first and falls back to single recordings, gathering what went and what stayed in an Erasure,
 * whose report() makes the notice lines. When nothing could be erased the failure is thrown
 * instead, for erasureFailureLabel() to put into words.
 */
#include "app/library/Erasure.h"

#include "app/FailureCause.h"
#include "base/Task.h"
#include "local/library/LocalLibraryError.h"
#include "local/library/RecordingDeletion.h"

#include <fmt/format.h>

namespace orvane {

std::vector<std::string> Erasure::report() const {
    std::vector<std::string> lines;
    if (!keptTitles.empty()) {
        // Names two titles at most. With five kept, two are named and the count that follows is 5,
        // the total.
        const auto named = std::span(keptTitles).first(std::min<std::size_t>(keptTitles.size(), 2));
        const auto more = named.size() < keptTitles.size() ? fmt::format("等 {} 条", keptTitles.size()) : "";
        lines.push_back(fmt::format("已彻底删除 {} 条，“{}”{}仍有任务或文件已变更，未删除。", erased.size(),
                                    fmt::join(named, "”、“"), more));
    }
    if (cleanupPending)
        lines.emplace_back("录音已从资料库删除，部分文件尚未清理，重新打开资料库时会重试。");
    return lines;
}

Erasure eraseRecordings(const LocalLibrary& library, std::span<const LocalRecording> recordings,
                        const std::stop_token& stop) {
    Erasure erasure;
    const auto tryErasing = [&](std::span<const LocalRecording> batch) {
        return outcomeOf([&] {
            // Gathers over all batches: one that leaves files behind keeps the flag set. A throw
            // here skips the ids below.
            erasure.cleanupPending |=
                permanentlyDelete(library, batch, stop) == RecordingDeletionResult::cleanupPending;
            for (const auto& recording : batch)
                erasure.erased.insert(recording.id);
        });
    };

    auto last = tryErasing(recordings);
    // A single recording is not tried again, as the batch was already that one.
    if (!last && recordings.size() > 1)
        for (const auto& recording : recordings) {
            throwIfCancelled(stop);
            last = tryErasing({&recording, 1});
            if (!last)
                erasure.keptTitles.push_back(recording.title);
        }
    // Throws the latest failure; an empty selection that succeeded passes through.
    if (erasure.erased.empty())
        unwrap(last);
    return erasure;
}

std::string erasureFailureLabel(const std::exception& error) {
    // Without a known cause this is empty, equals none of the kinds below, and falls to the last
    // return.
    const auto cause = causeOf(error).transform([](FailureCause found) { return found.kind; });
    if (cause == Cause::diskFull)
        return "磁盘空间不足，未能彻底删除。请释放空间后再试。";
    if (cause == Cause::readOnly)
        return "资料库所在位置只读，未能彻底删除。";
    if (cause == Cause::libraryBusy)
        return "资料库正被其他程序使用，未能彻底删除。请关闭该程序后再试。";
    return isError(error, LocalLibraryError::storeUnavailable)
               ? "录音仍有任务或片段待处理，请结束任务或重新打开资料库后再试。"
               : "未能彻底删除。录音或关联文件可能已变更，请重新打开资料库后再试。";
}

} // namespace orvane
