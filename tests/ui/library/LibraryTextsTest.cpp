/*
 * Checks the Chinese texts shown for recordings: search snippets, dates, metadata lines, audio
 * warnings, source names and confirmation questions. Most tests walk a table of inputs and
 * expected texts, and pass part of the row as the failure message so that a failing case can be
 * told apart. Snippets are built from what LibraryRules::find returns, and the warnings from
 * capture timelines that captureOf assembles, so a change in either can fail these tests too.
 */
#include "ui/library/LibraryTexts.h"

#include "core/library/LibraryRules.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

// In the second case the hit is the eleventh character, so the snippet starts at the third, 三,
// behind an ellipsis. A hit nearer the start than eight characters keeps the whole beginning and
// gets no ellipsis. The blanks around a query are dropped, a line break becomes a space, and a
// query of blanks alone gives no snippet.
TEST(LibraryTexts, ASnippetStartsEightCharactersBeforeTheHit) {
    // Long enough to be cut: the snippet ends 70 characters after the hit, with no ellipsis at
    // that end.
    const std::string filler(100, 'x');
    const struct {
        std::string text, query;
        std::optional<std::string> snippet;
    } cases[] = {
        {"先说预算\n再说人", " 预算 ", "先说预算 再说人"},
        {"一二三四五六七八九十Café", "cafe", "…三四五六七八九十Café"},
        {"预算" + filler, "预算", "预算" + filler.substr(0, 70)},
        {"weekly notes", "WEEKLY", std::nullopt}, // The title has it.
        {"a b", " ", std::nullopt},
    };
    for (const auto& [text, query, snippet] : cases) {
        Recording recording{.title = "Weekly"};
        // The text stands in the second segment, behind one that does not match, so the excerpt
        // has to come from the segment with the hit.
        recording.transcript = {{{}, TimeRange(0, 1), "无关"}, {{}, TimeRange(1, 2), text}};
        // The query is folded before the search, which is how "cafe" finds "Café", while
        // searchSnippet is given the query as typed.
        const auto found = LibraryRules::find(recording, {}, {}, LibraryRules::foldQuery(query));
        EXPECT_EQ(searchSnippet(recording, query, found ? found->excerpt : std::nullopt), snippet) << text;
    }
}

TEST(LibraryTexts, DatesAndMetadata) {
    // The expected hours hold only where the local time zone is eight hours ahead of UTC.
    const Date date{1'709'645'400}; // 21:30 in Shanghai.
    // The second argument stands for the present, here a day later; the short text then leaves the
    // year out.
    EXPECT_EQ(RecordingDate::shortText(date, date + 86'400), "3月5日 21:30");
    EXPECT_EQ(RecordingDate::menuText(date), "2024年3月5日 下午9:30");
    EXPECT_EQ(RecordingDate::menuText(Date{1'798'501'800}), "2026年12月29日 上午7:50");
    // 480,000 frames at 16,000 a second make the 30 seconds expected below.
    const LibraryItem item({.createdAt = date, .metadata = AudioMetadata(16'000, 1, 480'000)});
    EXPECT_EQ(metadataText(item, {}), "2024年3月5日 21:30  ·  30 秒");
    EXPECT_THAT(metadataText(item, {"甲", "乙", "丙"}), testing::EndsWith("  ·  甲、乙、丙"));
    // Up to three names are written out; a fourth is replaced by 等.
    EXPECT_THAT(metadataText(item, {"甲", "乙", "丙", "丁"}), testing::EndsWith("  ·  甲、乙、丙等"));
    // A person given to two speakers is named once, and leaves nobody out.
    EXPECT_THAT(metadataText(item, {"Carol", "说话人 2", "说话人 3", "Carol"}),
                testing::EndsWith("  ·  Carol、说话人 2、说话人 3"));
    // Five speakers but four different names: the repeated Carol takes no place, so 说话人 4 is the
    // third name and 说话人 5 is what 等 stands for.
    EXPECT_THAT(metadataText(item, {"Carol", "说话人 2", "Carol", "说话人 4", "说话人 5"}),
                testing::EndsWith("  ·  Carol、说话人 2、说话人 4等"));
}

// A capture of `mode` over `epochs` runs, in each of which every source gives a second; in the first `gaps` of them
// the system audio comes back after a pause, which makes a span more, and so does the microphone if `together`.
StoredSourceCapture captureOf(CaptureSourceMode mode, int epochs, int gaps = 0, bool together = false) {
    using enum CaptureSourceRole;
    constexpr std::int64_t second = 1'000'000'000;
    const CaptureFormat format(48'000, 1);
    std::vector<CaptureSourceRole> roles;
    if (mode != CaptureSourceMode::system)
        roles.push_back(microphone);
    if (mode != CaptureSourceMode::microphone)
        roles.push_back(system);
    // A capture of the microphone alone has no scope; the modes with system audio get a random
    // one.
    const auto scope = mode == CaptureSourceMode::microphone ? std::nullopt : std::optional(Uuid::random());
    SourceCaptureTimeline timeline(CaptureSourceSelection(mode, scope, "会议"));
    for (int index = 0; index < epochs; ++index) {
        const Uuid epoch = Uuid::random();
        // Runs start 100 seconds apart, so the audio of one, which ends within four seconds, never
        // reaches into the next.
        const std::int64_t start = index * 100 * second;
        timeline.beginEpoch(epoch, start);
        for (const auto role : roles)
            timeline.accept(role, epoch, start, 48'000, format);
        // The first second ends at start + 1 s and this one begins at start + 3 s, which leaves a
        // pause of two seconds between the spans. It runs after the loop above so that all sources
        // have given their first second before one resumes.
        for (const auto role : roles)
            if (index < gaps && (role == system || together))
                timeline.accept(role, epoch, start + 3 * second, 48'000, format, true);
    }
    return {std::move(timeline)};
}

// Missing, invalid or unreadable audio is reported first, even for a deleted recording, whereas a
// deleted recording whose audio is available gets no warning about its capture. A partial capture
// of both sources gets the text about a single source when one has a span more than the other, as
// with one gap in the system audio; if both pause together, the general text stays. The source
// names the capture mode only for a complete recording with a stored capture.
TEST(LibraryTexts, TheAudioWarningAndTheSourceOfARecording) {
    using enum AudioAvailability;
    using enum CaptureSaveKind;
    using Mode = CaptureSourceMode;
    const std::string incomplete = "录音可能不完整，已保存可用音频。";
    const std::string recoveredText = "录音未正常结束，已自动恢复可用音频，内容可能不完整。";
    const struct {
        LocalRecording row;
        std::optional<StoredSourceCapture> capture;
        std::optional<std::string> warning;
        std::string source;
    } cases[] = {
        {{.deletedAt = Date{1}, .availability = missing}, {}, "音频缺失", "导入音频"},
        {{.availability = invalid, .captureKind = complete}, {}, "音频核验失败", "本地录音"},
        {{.availability = unreadable, .captureKind = partial}, {}, "暂时无法读取", "部分录音"},
        {{.deletedAt = Date{1}, .availability = available, .captureKind = recovered}, {}, {}, "自动恢复的录音"},
        {{.availability = available, .captureKind = partial},
         captureOf(Mode::both, 2, 1),
         "部分时段仅有一路声音，混音已保留该时段的可用音频。",
         "部分录音"},
        {{.availability = available, .captureKind = partial}, captureOf(Mode::both, 2), incomplete, "部分录音"},
        {{.availability = available, .captureKind = partial},
         captureOf(Mode::both, 2, 2, true),
         incomplete,
         "部分录音"},
        {{.availability = available, .captureKind = partial}, captureOf(Mode::microphone, 3), incomplete, "部分录音"},
        {{.availability = available, .captureKind = partial}, {}, incomplete, "部分录音"},
        {{.availability = available, .captureKind = recovered}, {}, recoveredText, "自动恢复的录音"},
        {{.availability = available, .captureKind = complete}, {}, {}, "本地录音"},
        {{.availability = available, .captureKind = complete}, captureOf(Mode::microphone, 1), {}, "麦克风"},
        {{.availability = available, .captureKind = complete}, captureOf(Mode::system, 1), {}, "系统音频"},
        {{.availability = available, .captureKind = complete}, captureOf(Mode::both, 1), {}, "麦克风与系统音频"},
        {{.availability = available}, {}, {}, "导入音频"},
    };
    for (const auto& [row, capture, warning, source] : cases) {
        LibraryItem item(row);
        item.sourceCapture = capture;
        EXPECT_EQ(audioWarning(item), warning) << source;
        EXPECT_EQ(audioSourceText(item), source) << warning.value_or("");
    }
}

// Up to two titles are listed in full; three recordings give the first two and the count. Erasing
// a recording that is not yet in the trash adds that it will not be moved there, which is left out
// for one already deleted.
TEST(LibraryTexts, AConfirmationNamesWhatItCoversAndWhatIsLost) {
    using enum RecordingRequest::Action;
    const LocalRecording a{.title = "A"};
    const LocalRecording trashed{.title = "B", .deletedAt = Date{1}};
    const std::string erased = "在 Orvane 中的音频、转写、纪要和说话人标注将一并删除。";
    const std::pair<RecordingRequest, Confirmation> cases[] = {
        {{trash, {a}}, {"移到最近删除？", "「A」的音频和文字会保留", "移到最近删除"}},
        {{trash, {a, a, a}}, {"将所选 3 条录音移到最近删除？", "「A」、「A」等 3 条录音的音频", "移到最近删除"}},
        {{erase, {a}}, {"彻底删除这条录音？", "「A」" + erased + "不会移到最近删除，此操作无法撤销。", "彻底删除"}},
        {{erase, {trashed, trashed}}, {"彻底删除所选 2 条录音？", "「B」、「B」" + erased + "此操作", "彻底删除"}},
        {{erase, {trashed}, true}, {"彻底删除全部 1 条录音？", "「最近删除」中这 1 条录音在", "全部彻底删除"}},
        {{restore, {trashed, trashed}}, {"恢复所选 2 条录音？", "「B」、「B」将回到所有录音", "恢复"}},
    };
    for (const auto& [request, expected] : cases) {
        const Confirmation texts = confirmationFor(request);
        EXPECT_EQ(texts.question, expected.question);
        // The expected message is only the beginning of the text, whereas the question and the
        // label must match whole.
        EXPECT_THAT(texts.message, testing::StartsWith(expected.message));
        EXPECT_EQ(texts.confirmLabel, expected.confirmLabel);
    }
}

} // namespace
} // namespace orvane
