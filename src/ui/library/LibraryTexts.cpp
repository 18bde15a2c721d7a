/*
 * Words recordings and the browser's state for the library's views: dates, lengths, sources,
 * warnings, placeholders and the questions before an action. The functions keep no state and work
 * from their arguments. Many of them return at the first case that applies, so the order of the
 * tests decides which text wins.
 */
#include "ui/library/LibraryTexts.h"

#include "app/capture/CaptureTexts.h"
#include "base/Text.h"
#include "core/library/TimeFormatting.h"
#include "ui/kit/TextStyle.h"

namespace orvane {
namespace {

using RequestAction = RecordingRequest::Action;

std::string subjectOf(const RecordingRequest& request) {
    const auto& recordings = request.recordings;
    // A request for all names the collection by its count; any other is described by its
    // recordings.
    if (request.all)
        return fmt::format("「最近删除」中这 {} 条录音", recordings.size());
    return recordingsSubject(recordings);
}

} // namespace

std::string RecordingDate::shortText(Date date, Date now) {
    // The year is dropped when it is also the year of now: seen in 2025, 5 March 2025 at 14:30
    // reads 3月5日 14:30, while the same day of 2024 reads 2024年3月5日 14:30.
    return formatDate(date, "y") == formatDate(now, "y") ? formatDate(date, "M月d日 HH:mm") : longText(date);
}

std::string RecordingDate::longText(Date date) {
    return formatDate(date, "y年M月d日 HH:mm");
}

std::string RecordingDate::menuText(Date date) {
    return formatDate(date, "y年M月d日 ah:mm");
}

std::string rowDateText(const LibraryItem& item) {
    const auto& deletedAt = item.local.deletedAt;
    // A deleted recording shows when it was deleted, not when it was made, and the added word says
    // so.
    return RecordingDate::shortText(deletedAt.value_or(item.recording.createdAt)) + (deletedAt ? " 删除" : "");
}

std::string rowDurationText(const LibraryItem& item) {
    return item.recording.duration > 0 ? TimeFormatting::timestamp(item.recording.duration) : "0:00";
}

std::optional<std::string> searchSnippet(const Recording& recording, std::string_view query,
                                         const std::optional<std::string>& excerpt) {
    // A hit in the title is already in sight, so no excerpt is needed. The query is trimmed and
    // case is ignored: " SYNC " is found in "Weekly sync".
    if (!excerpt || UiText(recording.title).contains(UiText(text::trim(query)), Qt::CaseInsensitive))
        return std::nullopt;
    return excerpt;
}

std::string metadataText(const LibraryItem& item, const std::vector<std::string>& participants) {
    constexpr std::size_t namesShown = 3;
    std::vector pieces{RecordingDate::shortText(item.recording.createdAt)};
    if (item.recording.duration > 0)
        pieces.push_back(TimeFormatting::duration(item.recording.duration));
    // Each name once, as two speakers of an analysis may be given the same person: 等 says that names were left out.
    std::vector<std::string> names;
    for (const std::string& name : participants)
        if (std::ranges::find(names, name) == names.end())
            names.push_back(name);
    // Duplicates are gone before the limit applies. Anna, Ben, Anna, Cara give Anna、Ben、Cara; with
    // Dan as a fourth name the text becomes Anna、Ben、Cara等.
    if (!names.empty())
        pieces.push_back(text::join(std::span(names).first(std::min(names.size(), namesShown)), "、") +
                         (names.size() > namesShown ? "等" : ""));
    return text::join(pieces, "  ·  ");
}

std::string audioSourceText(const LibraryItem& item) {
    const auto& kind = item.local.captureKind;
    // An item without a capture kind is taken to be an imported one. Partial and recovered
    // captures are named as such before their source is looked at.
    if (!kind)
        return "导入音频";
    if (kind == CaptureSaveKind::partial)
        return "部分录音";
    if (kind == CaptureSaveKind::recovered)
        return "自动恢复的录音";
    if (!item.sourceCapture)
        return "本地录音";
    const CaptureSourceMode mode = item.sourceCapture->timeline.selection().mode();
    if (mode == CaptureSourceMode::both)
        return "麦克风与系统音频";
    return mode == CaptureSourceMode::system ? "系统音频" : "麦克风";
}

std::optional<std::string> audioWarning(const LibraryItem& item) {
    switch (item.local.availability) {
    case AudioAvailability::missing:
        return "音频缺失";
    case AudioAvailability::invalid:
        return "音频核验失败";
    case AudioAvailability::unreadable:
        return "暂时无法读取";
    case AudioAvailability::available:
        break;
    }
    // Trouble with the audio file is reported for deleted recordings too, but the notes on
    // incomplete captures below are not.
    if (item.local.deletedAt)
        return std::nullopt;
    if (item.local.captureKind == CaptureSaveKind::partial) {
        const bool oneSourceAtTimes = item.sourceCapture && item.sourceCapture->timeline.hasTimeWithOneSource();
        return std::string(oneSourceAtTimes ? "部分时段仅有一路声音，混音已保留该时段的可用音频。"
                                            : incompleteCaptureNotice);
    }
    if (item.local.captureKind == CaptureSaveKind::recovered)
        return "录音未正常结束，已自动恢复可用音频，内容可能不完整。";
    return std::nullopt;
}

std::string_view sortLabel(RecordingSort sort, bool showDeleted) {
    // Among deleted recordings newest and oldest are worded by deletion; the other orders keep
    // their usual names.
    if (showDeleted && sort == RecordingSort::newest)
        return "最近删除";
    if (showDeleted && sort == RecordingSort::oldest)
        return "最早删除";
    return rawValue(sort);
}

Placeholder emptyListPlaceholder(const LibraryBrowser& browser, std::string_view openFailure) {
    // A failure to open comes before everything else, as it explains the empty list better than a
    // query or a collection could.
    if (!openFailure.empty())
        return {"exclamationmark.triangle", openFailure};
    const std::string_view symbol = browser.showDeleted() ? "trash" : "waveform";
    if (!text::isBlank(browser.query()))
        return {symbol, "无匹配录音"};
    return {symbol, browser.showDeleted() ? "最近删除为空" : browser.favoritesOnly() ? "暂无收藏" : "无录音"};
}

std::optional<Placeholder> detailPlaceholder(const LibraryBrowser& browser) {
    const bool hasChoice = !browser.visibleItems().empty();
    if (!text::isBlank(browser.query()))
        return Placeholder{"magnifyingglass", hasChoice ? "选择搜索结果" : "无匹配录音"};
    if (browser.favoritesOnly())
        return Placeholder{"star", hasChoice ? "选择录音" : "暂无收藏"};
    if (browser.showDeleted())
        return Placeholder{"trash", hasChoice ? "选择录音" : browser.query().empty() ? "最近删除为空" : "无匹配录音"};
    // Nothing is returned only when no query or collection narrows the list and it is still empty;
    // the caller must then have something else to show.
    return hasChoice ? std::optional(Placeholder{"waveform", "选择录音"}) : std::nullopt;
}

Confirmation confirmationFor(const RecordingRequest& request) {
    const std::size_t count = request.recordings.size();
    // A request for all is never counted as several, so its wording comes from request.all.
    // Erasing three chosen recordings asks 彻底删除所选 3 条录音？, and erasing all of three asks 彻底删除全部 3
    // 条录音？.
    const bool several = !request.all && count > 1;
    const std::string these = fmt::format("{} {} 条录音", several ? "所选" : "全部", count);
    const std::string subject = subjectOf(request);
    if (request.action == RequestAction::trash)
        return {several ? "将" + these + "移到最近删除？" : "移到最近删除？",
                subject + "的音频和文字会保留，可在最近删除中恢复。", "移到最近删除"};
    if (request.action == RequestAction::restore)
        return {"恢复" + these + "？", subject + "将回到所有录音，" + std::string(restoreLeavesUnshared),
                request.all ? "全部恢复" : "恢复"};
    // The count is tested first because front() of an empty vector is undefined. The first
    // recording stands for the whole request; if it is not deleted yet, the text adds that nothing
    // will go to 最近删除.
    const bool inTrash = count > 0 && request.recordings.front().deletedAt;
    return {several || request.all ? "彻底删除" + these + "？" : "彻底删除这条录音？",
            subject + "在 Orvane 中的音频、转写、纪要和说话人标注将一并删除。" + (inTrash ? "" : "不会移到最近删除，") +
                "此操作无法撤销。导入原件和已导出的副本不受影响。",
            request.all ? "全部彻底删除" : "彻底删除"};
}

} // namespace orvane
