/*
 * Pins two record formats: chunk text must come back equal from JSON, and a WAV header must have
 * exactly one form, from which the frame count is read back.
 */
#include "base/Json.h"
#include "core/post/PCM16WAV.h"
#include "core/post/PostChunkText.h"
#include "core/post/PostTranscriptionError.h"
#include "support/base/Testing.h"

namespace orvane::test {

namespace {

using namespace std::string_literals;

TEST(PostChunkText, KeepsItsSentencesThroughStorage) {
    const TranscriptOrigin origin{Uuid::random(), Uuid::random(), Uuid::random(), 2};
    const PostChunkText chunk{"一 二",
                              {{.text = "一", .start = 0, .end = 0.5, .providerSpeakerID = "1", .origin = origin},
                               {.text = "二", .start = 1, .end = 1, .origin = origin}},
                              TranscriptCoverage::partial,
                              origin};
    EXPECT_EQ(decodeJson<PostChunkText>(encodeJson(chunk)), chunk);
    EXPECT_NE(chunk.sentences[0].id, chunk.sentences[1].id);
    EXPECT_TRUE(chunk.sentences[0].canSeek());
    // The second sentence starts and ends at 1, so it has no span to seek to. It also lacks a
    // provider speaker, hence no namespace below.
    EXPECT_FALSE(chunk.sentences[1].canSeek());
    EXPECT_EQ(chunk.sentences[0].speakerNamespace(),
              fmt::format("{}/{}/{}/1", origin.jobID, origin.chunkID, origin.attemptID));
    EXPECT_FALSE(chunk.sentences[1].speakerNamespace());
}

TEST(PCM16WAV, AcceptsOnlyTheCanonicalFraming) {
    const auto header = PCM16WAV::header(1);
    // One frame is 2 data bytes, so the RIFF size is 36 + 2 = 38 (0x26). The s suffix keeps the
    // embedded zero bytes, which a plain literal would end at.
    EXPECT_EQ(header, "RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3E\0\0\0\x7D\0\0\x02\0\x10\0data\x02\0\0\0"s);
    EXPECT_EQ(PCM16WAV::frames(header + "ab"), 1);
    // Refused in turn: no header, no samples, half a sample, and two frames under a header that
    // declares one.
    for (const auto& wav : {""s, header, header + "abc", header + "abcd"})
        EXPECT_ERROR(PostTranscriptionError::invalidInput, PCM16WAV::frames(wav));
    EXPECT_ERROR(PostTranscriptionError::invalidInput, PCM16WAV::header(2'880'001));
    EXPECT_NO_THROW(PCM16WAV::header(28'800'000, true));
    EXPECT_ERROR(PostTranscriptionError::invalidInput, PCM16WAV::header(28'800'001, true));
}

} // namespace

} // namespace orvane::test
