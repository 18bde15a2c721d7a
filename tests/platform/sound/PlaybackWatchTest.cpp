#include "platform/sound/PlaybackWatch.h"

#include "base/ScopeExit.h"
#include "support/base/Testing.h"
#include "support/platform/PrivateSoundServer.h"

#include <csignal>
#include <sstream>

namespace orvane::test {
namespace {

constexpr AudioFormat format{48'000, 2};

std::vector<std::uint32_t> sinkInputs(const PrivateSoundServer& pulse) {
    std::istringstream lines(pulse.control({"list", "short", "sink-inputs"}));
    std::vector<std::uint32_t> indexes;
    for (std::string line; std::getline(lines, line);)
        indexes.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    return indexes;
}

// A listing that the server answers after it told of a new playback, and before it answered the watch's question about
// it, as a slow sound thread makes it, opens no second stream on that playback: the watch's, opened at the news, hears
// it from earlier on. One that played before the watch is opened by the listing, and so is one of which the watch has
// handed its news over, as a playback that moves to another output is opened again.
TEST(PlaybackWatch, AListingOpensNoStreamOnAPlaybackOfWhichTheWatchHasNews) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    const auto before = pulse.playAsApplication(tone(300, 30), "Before");
    ASSERT_TRUE(waitUntil([&] { return sinkInputs(pulse).size() == 1; }));
    const auto earlier = sinkInputs(pulse).front();
    PlaybackWatch watch(server, std::nullopt, format);
    std::unique_ptr<ChildProcess> player;
    std::uint32_t added = 0;
    ScopeExit resume;
    {
        // The news waits with the sound thread until the server has stopped, so that the watch's question waits.
        const SoundServer::Lock held(*server);
        player = pulse.playAsApplication(tone(500, 30), "Player");
        ASSERT_TRUE(waitUntil([&] { return sinkInputs(pulse).size() == 2; }));
        added = std::ranges::max(sinkInputs(pulse));
        ASSERT_EQ(::kill(pulse.processID(), SIGSTOP), 0);
        resume = ScopeExit([&] { ::kill(pulse.processID(), SIGCONT); });
    }
    ASSERT_TRUE(waitUntil([&] { return watch.isAsking(); }));
    EXPECT_FALSE(watch.openUnlessTold({.index = added}));
    EXPECT_TRUE(watch.openUnlessTold({.index = earlier}));
    resume.reset();
    std::vector<PlaybackWatch::Opened> opened;
    ASSERT_TRUE(waitUntil([&] {
        std::ranges::move(watch.take(), std::back_inserter(opened));
        return !opened.empty();
    }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().playback.index, added);
    EXPECT_TRUE(opened.front().stream);
    EXPECT_TRUE(watch.openUnlessTold({.index = added}));
}

} // namespace
} // namespace orvane::test
