/*
 * Checks the stored form of a live transcript and of the seal that records how its stream ended.
 * Documents and seals go through JSON and back, and are then altered one member at a time to show
 * which rule refuses them. The skipped spans are tested from their merging in addSkippedSpan up to
 * the size of the seek map that embeds them. Frames of the sent audio count at 16 kHz, so 96000
 * captured frames at 48 kHz match 32000 sent ones.
 */
#include "core/live/RealtimeDocument.h"

#include "base/Json.h"
#include "core/live/RealtimeAudio.h"
#include "core/live/RealtimeSeekCalibration.h"
#include "core/live/RealtimeStreamState.h"
#include "support/base/Testing.h"

namespace orvane::test {

namespace {

TEST(RealtimeSentence, DropsTimesThatAreNoSpanAndRefusesTheOversized) {
    // An empty span, a negative begin, a missing end and an infinite end each cost the sentence
    // both times but not its text, which here has the longest size allowed, 32768 bytes.
    const std::pair<double, std::optional<double>> spans[] = {{0, 0}, {-1, 5}, {10, std::nullopt}, {0, INFINITY}};
    for (const auto& [begin, end] : spans) {
        const RealtimeSentence sentence(0, std::string(32768, 'a'), true, begin, end, {});
        // The optionals are tested for presence, so a kept time of 0 would fail here too.
        EXPECT_FALSE(sentence.beginMilliseconds || sentence.endMilliseconds);
    }
    EXPECT_ERROR(RealtimeError::invalidResponse, RealtimeSentence(-1, "", true, {}, {}, {}));
    EXPECT_ERROR(RealtimeError::invalidResponse, RealtimeSentence(0, std::string(32769, 'a'), true, {}, {}, {}));
}

TEST(RealtimeDocument, KeepsItsStoredFormAndValidatesIt) {
    const RealtimeOrigin origin{Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random(), 3};
    const RealtimeSourceBinding binding{origin.captureSessionID, std::string(64, 'f'), AudioMetadata(48000, 1, 96000)};
    const RealtimeStreamSeal seal{origin, CaptureFormat(48000, 1), 96000, 32000,
                                  RealtimeConversionEvidence{48000, 16000}};
    const RealtimeDocument document{origin,
                                    {RealtimeSentence(7, "你好", true, 0.1, 900, origin)},
                                    32000,
                                    binding,
                                    RealtimeGapReason::network,
                                    RealtimeSeekMap{Uuid::random(), 1, "id", seal, binding, 1, 2}};
    EXPECT_EQ(decodeJson<RealtimeDocument>(encodeJson(document)), document);
    // Members that are not set are left out of the JSON and not written as null.
    EXPECT_EQ(RealtimeDocument().toJson().size(), 3u);

    auto json = document.toJson();
    // The reason is stored as its number, so renumbering RealtimeGapReason would change the
    // meaning of stored documents.
    EXPECT_EQ(json["gap"], 6);
    EXPECT_EQ(json["sourceBinding"]["frames"], 96000);
    json["sourceBinding"]["fingerprint"] = std::string(64, 'F');
    EXPECT_ERROR(RealtimeError::invalidInput, RealtimeDocument::fromJson(json));
    // Starts again from the good document, as the broken fingerprint would otherwise be refused as
    // well and hide the error for the gap.
    json = document.toJson();
    json["gap"] = 9;
    EXPECT_ERROR(JsonError::outOfRange, RealtimeDocument::fromJson(json));
}

// A whole stream's seal reads and is written as it always was; one that skipped lists what it skipped.
TEST(RealtimeStreamSeal, NamesItsGapAndSkipsOnlyWhenItHasThem) {
    RealtimeStreamSeal seal{{}, CaptureFormat(48000, 1), 96000, 32000};
    EXPECT_FALSE(seal.toJson().contains("gap") || seal.toJson().contains("skipped"));
    EXPECT_TRUE(isValid(seal));

    seal.gap = RealtimeGapReason::discontinuity;
    seal.skipped = {{0, 1600}, {3200, 32000}};
    EXPECT_EQ(decodeJson<RealtimeStreamSeal>(encodeJson(seal)), seal);
    EXPECT_EQ(seal.toJson()["gap"], 4);
    EXPECT_TRUE(isValid(seal));

    // Each change breaks one rule: spans under the reason network, spans without a reason, a
    // second span that starts at 1599 inside the first, one that ends past the 32000 sent frames,
    // and an empty one.
    const std::vector<void (*)(RealtimeStreamSeal&)> invalid{
        [](auto& each) { each.gap = RealtimeGapReason::network; }, [](auto& each) { each.gap.reset(); },
        [](auto& each) { each.skipped[1].startFrame = 1599; },     [](auto& each) { each.skipped[1].endFrame = 32001; },
        [](auto& each) { each.skipped[0].endFrame = 0; },
    };
    for (int index = 0; const auto change : invalid) {
        auto changed = seal;
        change(changed);
        EXPECT_FALSE(isValid(changed)) << index++;
    }
}

// A pump drops its oldest audio while the tee skips its newest, so the stretches come in any order.
TEST(RealtimeStreamSeal, KeepsWhatWasSkippedInOrderAndWithinItsBound) {
    std::vector<RealtimeSkippedSpan> spans;
    // The last span closes the hole between 0 to 20 and 30 to 40, so it has to merge with both
    // neighbours.
    for (const RealtimeSkippedSpan span : {RealtimeSkippedSpan{0, 10}, {50, 60}, {10, 20}, {30, 40}, {20, 30}})
        addSkippedSpan(spans, span);
    EXPECT_THAT(spans, testing::ElementsAre(RealtimeSkippedSpan{0, 40}, RealtimeSkippedSpan{50, 60}));

    // Beyond the bound, spans less than a second apart become one, and otherwise the shortest gives way, so that no
    // span comes to hold much that was heard.
    constexpr std::int64_t second = RealtimeAudio::sampleRate;
    spans.clear();
    for (std::int64_t each = 0; std::cmp_less(each, maximumKeptSkippedSpans); ++each)
        addSkippedSpan(spans, {each * 10 * second, each * 10 * second + 2 * second + each});
    const auto kept = spans;
    const std::int64_t end = kept.back().endFrame;
    // The hole is one frame short of a second, so the last span is extended over it and the count
    // stays at the bound.
    addSkippedSpan(spans, {end + second - 1, end + 2 * second});
    EXPECT_EQ(spans.size(), maximumKeptSkippedSpans);
    EXPECT_EQ(spans.back(), (RealtimeSkippedSpan{kept.back().startFrame, end + 2 * second}));

    // Now the hole is exactly one second and nothing is joined. The new span lasts 3 s, so the
    // first one, at 2 s, is dropped.
    addSkippedSpan(spans, {end + 3 * second, end + 6 * second});
    ASSERT_EQ(spans.size(), maximumKeptSkippedSpans);
    EXPECT_EQ(spans.front(), kept[1]);
    EXPECT_EQ(spans.back(), (RealtimeSkippedSpan{end + 3 * second, end + 6 * second}));
    // One frame long and a full second away, this span is itself the shortest, so the list stays
    // as it was.
    addSkippedSpan(spans, {end + 7 * second, end + 7 * second + 1});
    EXPECT_EQ(spans.back(), (RealtimeSkippedSpan{end + 3 * second, end + 6 * second}));
    EXPECT_EQ(spans.front(), kept[1]);
}

// The library stores a map of up to 4096 bytes, and the map embeds its seal, so every seal a stream can earn must fit
// with the widest numbers that its checks let through.
TEST(RealtimeStreamSeal, EveryMapThatAStreamCanEarnFitsInTheLibrary) {
    // The largest integer up to which a double holds every whole number exactly. It has 16 digits.
    constexpr std::int64_t widest = (std::int64_t{1} << 53) - 1;
    const RealtimeOrigin origin{Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random(),
                                std::numeric_limits<std::int64_t>::max()};
    RealtimeStreamSeal seal{origin,
                            CaptureFormat(44'100, 2),
                            widest,
                            widest,
                            RealtimeConversionEvidence{44'100, 16'000, 1, 1, linearPCMFormatID, linearPCMFormatID,
                                                       normalPrimeMethod, 0, 0, std::string(audioPipelineName)},
                            RealtimeGapReason::discontinuity};
    // Offers ten times as many spans as are kept. They lie a few frames apart without touching, so
    // they are joined only because the bound is reached, and starting at half the widest number
    // gives them 16 digits as well.
    for (std::int64_t each = 0; each < 10 * std::int64_t{maximumKeptSkippedSpans}; ++each)
        addSkippedSpan(seal.skipped, {widest / 2 + each * 10 + each % 7, widest / 2 + each * 10 + 1 + each % 7});
    // The size check below means something only if the list is full.
    ASSERT_EQ(seal.skipped.size(), maximumKeptSkippedSpans);
    ASSERT_TRUE(isValid(seal));
    const RealtimeSourceBinding binding{origin.captureSessionID, std::string(64, 'f'),
                                        AudioMetadata(44'100, 2, widest / 3), true};
    const RealtimeSeekMap map{.id = Uuid::random(),
                              .calibrationID = std::string(RealtimeSeekCalibration::id),
                              .seal = seal,
                              .binding = binding};
    EXPECT_LE(encodeJson(map).size(), maximumSeekMapBytes);

    // Earlier streams kept more, and their seals still read.
    seal.skipped.clear();
    // Spans are pushed directly, since addSkippedSpan would join them down to its own, smaller
    // bound. The loop checks every count from 0 to maximumSkippedSpans and leaves one too many
    // behind.
    for (std::int64_t each = 0; std::cmp_less(each, maximumSkippedSpans + 1); ++each) {
        EXPECT_TRUE(isValid(seal));
        seal.skipped.push_back({each * 10, each * 10 + 1});
    }
    EXPECT_FALSE(isValid(seal));
}

} // namespace

} // namespace orvane::test
