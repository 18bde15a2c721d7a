/*
 * Checks that a preview cuts only between characters, while its counts cover the whole source.
 */
#include "local/summary/SummarySources.h"

#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {
namespace {

TEST(SummarySourcesTest, ThePreviewIsTheBeginningOfTheSourceAndStopsAtTheFirstCharacterThatDoesNotFit) {
    TestLibrary library;
    const auto recording = library.add();
    // "字" takes bytes 2047 to 2049 and is left out whole; the shorter characters after it do not
    // fill the gap.
    const std::string start(2046, 'x');
    publishChunks(*library, recording.id, {{{start + "字"}}, {{"AB后文"}}});

    const auto preview = SummarySources::preview(*library, recording.id, SummarySourceKind::post, {});
    EXPECT_EQ(preview.text, start);
    // With the line break that begins the second chunk.
    EXPECT_EQ(preview.characterCount, 2047 + 1 + 4);
    // "AB后文" is 1 + 1 + 3 + 3 = 8 bytes.
    EXPECT_EQ(preview.byteCount, 2049 + 1 + 8);
}

} // namespace
} // namespace orvane::test
