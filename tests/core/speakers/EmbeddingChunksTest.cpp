/*
 * Checks how labelled speech becomes chunks for voice embeddings: stretches where one label speaks
 * alone are joined over short pauses, cut to length and dropped when too short.
 */
#include "core/speakers/EmbeddingChunks.h"

#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using testing::ElementsAreArray;

constexpr std::int64_t second = 16'000;

// The cast truncates, but input and expected values pass through the same helper, so rounding
// cannot make them differ.
SpeakerSegment at(std::string label, double start, double end) {
    return {std::move(label), static_cast<std::int64_t>(start * second), static_cast<std::int64_t>(end * second)};
}

TEST(EmbeddingChunks, SoloSpeechIsBridgedOverShortPausesAndCutIntoOverlappingChunks) {
    struct Case {
        std::vector<SpeakerSegment> segments;
        std::vector<SpeakerSegment> chunks;
    };
    // Chunks last up to 10 s and start 5 s apart, so 12 s gives 0–10 and 5–12. A 0.4 s pause is
    // bridged and a 0.6 s one is not, nor is one in which another label speaks.
    for (const auto& [segments, chunks] : std::initializer_list<Case>{
             {{at("a", 0, 12)}, {at("a", 0, 10), at("a", 5, 12)}},
             {{at("a", 0, 3), at("a", 3.4, 8)}, {at("a", 0, 8)}},
             {{at("a", 0, 3), at("a", 3.6, 8)}, {at("a", 0, 3), at("a", 3.6, 8)}},
             {{at("a", 0, 3), at("b", 3.1, 3.3), at("a", 3.4, 8)}, {at("a", 0, 3), at("a", 3.4, 8)}},
             // Where both speak, neither is alone.
             {{at("a", 0, 6), at("b", 4, 9)}, {at("a", 0, 4), at("b", 6, 9)}},
             {{at("a", 0, 0.9)}, {}},
         })
        EXPECT_THAT(SpeakerRules::embeddingChunks(segments), ElementsAreArray(chunks));
}

} // namespace
} // namespace orvane::test
