#include "platform/sound/UnreadAudio.h"

#include "support/base/Testing.h"

namespace orvane::test {
namespace {

void append(UnreadAudio& unread, std::vector<int> audio) {
    std::vector<std::byte> bytes;
    for (const int each : audio)
        bytes.push_back(std::byte(each));
    unread.append(bytes, bytes.size());
}

std::vector<int> readAll(UnreadAudio& unread) {
    std::vector<std::byte> bytes(unread.readableBytes());
    unread.read(bytes);
    std::vector<int> read;
    for (const auto each : bytes)
        read.push_back(std::to_integer<int>(each));
    return read;
}

// Silence laid after audio that is still to arrive waits for it, and what arrives after that audio follows the
// silence, however the reads fall.
TEST(UnreadAudio, SilenceBeyondWhatHasArrivedIsReadAfterTheAudioBeforeIt) {
    UnreadAudio unread;
    append(unread, {1, 2, 3});
    unread.placeSilence(5, 2);
    EXPECT_EQ(unread.readableBytes(), 3u);
    EXPECT_EQ(unread.unreadBytes(), 5u);
    EXPECT_EQ(readAll(unread), (std::vector{1, 2, 3}));
    append(unread, {4});
    EXPECT_EQ(readAll(unread), (std::vector{4}));
    append(unread, {5, 6, 7});
    EXPECT_EQ(unread.readableBytes(), 5u);
    EXPECT_EQ(readAll(unread), (std::vector{5, 0, 0, 6, 7}));
    EXPECT_EQ(unread.unreadBytes(), 0u);
}

// Among what has arrived, silence goes at its place, and silence laid within silence lengthens it.
TEST(UnreadAudio, SilenceAmongWhatHasArrivedGoesInItsPlace) {
    UnreadAudio unread;
    append(unread, {1, 2, 3});
    unread.placeSilence(1, 2);
    unread.placeSilence(2, 1);
    unread.placeSilence(6, 1);
    EXPECT_EQ(unread.silenceBytes(), 4u);
    EXPECT_EQ(readAll(unread), (std::vector{1, 0, 0, 0, 2, 3, 0}));
}

} // namespace
} // namespace orvane::test
