#include "ui/library/LibraryTexts.h"

#include "support/base/Testing.h"

namespace orvane {
namespace {

TEST(LibraryTexts, ASnippetStartsEightCharactersBeforeTheHit) {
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
        recording.transcript = {{{}, TimeRange(0, 1), "无关"}, {{}, TimeRange(1, 2), text}};
        EXPECT_EQ(searchSnippet(recording, query), snippet) << text;
    }
}

TEST(LibraryTexts, DatesAndMetadata) {
    const Date date{1'709'645'400}; // 21:30 in Shanghai.
    EXPECT_EQ(RecordingDate::shortText(date, date + 86'400), "3月5日 21:30");
    EXPECT_EQ(RecordingDate::menuText(date), "2024年3月5日 下午9:30");
    EXPECT_EQ(RecordingDate::menuText(Date{1'798'501'800}), "2026年12月29日 上午7:50");
    const LibraryItem item({.createdAt = date, .metadata = AudioMetadata(16'000, 1, 480'000)});
    EXPECT_EQ(metadataText(item, {}), "2024年3月5日 21:30  ·  30 秒");
    EXPECT_THAT(metadataText(item, {"甲", "乙", "丙"}), testing::EndsWith("  ·  甲、乙、丙"));
    EXPECT_THAT(metadataText(item, {"甲", "乙", "丙", "丁"}), testing::EndsWith("  ·  甲、乙、丙等"));
}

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
        EXPECT_THAT(texts.message, testing::StartsWith(expected.message));
        EXPECT_EQ(texts.confirmLabel, expected.confirmLabel);
    }
}

} // namespace
} // namespace orvane
