/*
 * Checks that the mapper turns text with a start and a duration in seconds into numbered sentences
 * in milliseconds.
 */
#include "core/live/RealtimeTranscriptMapper.h"

#include "support/base/Testing.h"

namespace orvane {
namespace {

TEST(RealtimeTranscriptMapperTest, APartialSharesTheIdOfItsFinal) {
    const RealtimeOrigin origin{Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random(), 1};
    RealtimeTranscriptMapper mapper(origin);
    EXPECT_EQ(mapper.map(" 你\n", false, 0.5, 0.25), RealtimeSentence(0, "你", false, 500, 750, origin));
    EXPECT_EQ(mapper.map("你好", true, 0.5, 0), RealtimeSentence(0, "你好", true, {}, {}, origin));
    EXPECT_EQ(mapper.map("  ", true, 1, 1), std::nullopt);
    EXPECT_ERROR(RealtimeError::invalidResponse, mapper.map(std::string(32769, 'a'), true, 1, 1));
    // The blank and the refused final used up no number, so this one is 1. Its cut-off UTF-8
    // sequence becomes one replacement character.
    EXPECT_EQ(mapper.map("好\xE4\xBD", true, -1, 3), RealtimeSentence(1, "好\uFFFD", true, {}, {}, origin));
}

} // namespace
} // namespace orvane
