/*
 * Checks how a mixer joins two capture sources whose audio starts late, stalls, overlaps or ends
 * unevenly. Audio goes in as constant values in short packets, and the mix is drained after each
 * packet, so the limits on how far one source may lead are met as in a live capture. Finishing
 * drains the rest and reduces the mix to run lengths that can be compared exactly.
 */
#include "local/capture/SourceAudioMixer.h"

#include "core/capture/SourceCaptureMath.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

using Role = CaptureSourceRole;

class SourceAudioMixerTest : public testing::Test {
protected:
    // A constant `value` from one frame of the mix to another.
    void feed(Role role, std::int64_t from, std::int64_t to, float value, bool afterGap = false) {
        for (auto at = from; at < to; at += 4000) {
            const CapturePacket audio({}, std::vector(static_cast<std::size_t>(std::min(to - at, 4000L)), value));
            // Only the first packet can follow a gap; the rest continue it.
            mixer.append({role, {}, 0, audio}, SourceCaptureMath::duration(at, {}), afterGap && at == from);
            collect(false);
        }
    }

    void collect(bool final) {
        for (const auto& packet : mixer.drain(final))
            mix.insert(mix.end(), packet.samples().begin(), packet.samples().end());
    }

    // The whole mix, as lengths of equal samples.
    std::vector<std::pair<std::int64_t, float>> runs() {
        while (!mixer.isFinished())
            collect(true);
        std::vector<std::pair<std::int64_t, float>> result;
        for (const float sample : mix) {
            // Exact comparison works because the expected levels, such as 0.75, have exact float
            // values.
            if (result.empty() || result.back().second != sample)
                result.emplace_back(0, sample);
            ++result.back().first;
        }
        return result;
    }

    using Runs = std::vector<std::pair<std::int64_t, float>>;
    SourceAudioMixer mixer{CaptureSourceMode::both, 0};
    std::vector<float> mix;
};

TEST_F(SourceAudioMixerTest, AStalledSourceIsSilentAndItsLateAudioIsDropped) {
    feed(Role::system, 0, 1000, 0.5f);
    feed(Role::microphone, 0, 961'000, 1);
    EXPECT_FALSE(mixer.continuedWithoutPeer());
    feed(Role::microphone, 961'000, 970'000, 1);
    EXPECT_TRUE(mixer.continuedWithoutPeer());
    feed(Role::system, 1000, 20'000, 0.5f);
    feed(Role::system, 30'000, 40'000, 3, true);
    // Each source counts half: 1 and 0.5 give 0.75, and the microphone alone gives 0.5. With the
    // microphone at 970'000 and a wait of 960'000 frames, the mix has passed 10'000, so system
    // audio before that is lost. At 30'000, (1 + 3) / 2 is clipped to 1.
    EXPECT_EQ(runs(),
              (Runs{{1000, 0.75f}, {9000, 0.5f}, {10'000, 0.75f}, {10'000, 0.5f}, {10'000, 1}, {930'000, 0.5f}}));
}

TEST_F(SourceAudioMixerTest, OneSourceMayLeadTheOthersStartByHalfASecond) {
    feed(Role::microphone, 0, 24'000, 1);
    EXPECT_TRUE(mix.empty());
    EXPECT_ERROR(SourceCaptureError::resourceLimit, feed(Role::microphone, 24'000, 24'001, 1));
}

TEST_F(SourceAudioMixerTest, EndsMayDifferByATenthOfASecond) {
    for (const int difference : {4800, 4801}) {
        // The mixer starts anew, but mix keeps the earlier samples, so only the mixer's own state
        // is checked.
        mixer = {CaptureSourceMode::both, 0};
        feed(Role::microphone, 0, 1000, 1);
        feed(Role::system, 0, 1000 + difference, 1);
        runs();
        EXPECT_EQ(mixer.partial(), difference > 4800);
    }
}

TEST_F(SourceAudioMixerTest, AnEpochMayBeginAFrameOffTheLastOnesEnd) {
    for (const int start : {999, 1001}) {
        mixer = {CaptureSourceMode::system, 1000};
        feed(Role::system, start, 2000, 1);
        runs();
        // The count includes the 1000 frames before this epoch, and a start one frame early or
        // late does not shift the end.
        EXPECT_EQ(mixer.frames(), 2000);
        EXPECT_FALSE(mixer.partial());
    }
}

} // namespace
} // namespace orvane
