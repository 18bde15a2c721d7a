/*
 * Holds the codes and sentences that agents get for each audio failure. A case is looked up by its
 * position in the table; the messages about disk space are put together on request, with amounts
 * worded by sharedRoom::megabytes().
 */
#include "agent_share/audio/AudioFailure.h"

#include "agent_share/SharedRoom.h"

#include <fmt/format.h>

namespace orvane {

namespace {

// In the order of the cases.
constexpr std::array<std::pair<std::string_view, std::string_view>, allCases<AudioFailure>().size()> wording{{
    {"audit_unavailable", "无法记录音频访问，请检查访问日志目录。"},
    {"audio_disabled", "请在 Orvane 中开启 Agent 接入和「允许共享音频」。"},
    {"not_authorized", "录音不存在或未授权。"},
    {"audio_unavailable", "音频未就绪、已变更或不可读。"},
    {"invalid_arguments", "请检查录音 ID、整数毫秒时间和布尔参数。"},
    {"invalid_range", "请指定音频内的有效时间范围，单次最多 60000 毫秒。"},
    {"cursor_expired", "游标已超出本场可读窗口，请确认场次后重新获取最近片段。"},
    {"cursor_session_required", "续读 since_ms 必须同时传入上次返回的 recording_id。"},
    {"cursor_session_mismatch", "录音场次已变化，无法续读。请先确认是否读取新场次。"},
    {"no_live_audio", "没有可读取的实时音频，请确认正在录音且本场已授权。"},
}};

} // namespace

// The enumerator's value is the index, so a new or moved case needs its row at the same place.
// at() throws for a value outside the table.
std::string_view audioFailureCode(AudioFailure failure) {
    return wording.at(std::to_underlying(failure)).first;
}

std::string_view audioFailureMessage(AudioFailure failure) {
    return wording.at(std::to_underlying(failure)).second;
}

std::string audioWithoutRoomMessage(std::int64_t wanted) {
    constexpr std::string_view cause = "共享目录所在的磁盘空间不足，无法记录或提供音频。";
    // Zero, the default, means that the amount is not known, so none is named.
    if (wanted <= 0)
        return fmt::format("{}请让用户释放该磁盘的空间后再试。", cause);
    return fmt::format("{}请让用户再释放该磁盘的 {} 空间后再试。", cause, sharedRoom::megabytes(wanted));
}

std::string clipBeyondDiskMessage(std::int64_t clipBytes) {
    return fmt::format("共享目录所在的磁盘放不下这段音频：片段需要 {}，而该磁盘即使只留下共享库和已共享的音频也腾不出"
                       "这么多空间。请截取更短的片段后再试。",
                       sharedRoom::megabytes(clipBytes));
}

} // namespace orvane
