#include "platform/sound/ClockedTrack.h"

#include "support/base/Testing.h"

#include <random>

namespace orvane::test {
namespace {

constexpr int rate = 1000;
constexpr int fragmentFrames = rate / 5;
constexpr Instant origin = 5h;
// The slice of the resampler, which a reader of a burst keeps to.
constexpr std::int64_t sliceFrames = 8192;

// A device with a clock of its own. Its fragments arrive late by a varying time.
class Device {
public:
    explicit Device(double partsPerMillion) : rate_(rate * (1 + partsPerMillion / 1e6)) {}

    // Delivers what it hears until `time`: silence, and a click at the time `click`.
    void runUntil(double time, std::optional<double> click = {}) {
        const auto clickFrame = click ? std::llround(*click * rate_) : -1;
        while (static_cast<double>(frames_) / rate_ < time) {
            std::vector<float> fragment(fragmentFrames);
            if (clickFrame >= frames_ && clickFrame < frames_ + fragmentFrames)
                fragment[static_cast<std::size_t>(clickFrame - frames_)] = 1;
            frames_ += fragmentFrames;
            const double delay = std::exponential_distribution(1 / 0.004)(random_);
            arrival_ = std::max(arrival_, static_cast<double>(frames_) / rate_ + delay);
            track.append(fragment, origin + fromSeconds(arrival_));
        }
    }
    void loseUntil(double time) { frames_ = std::llround(time * rate_); }
    // What it hears until `time` arrives only then, in a burst.
    void stallUntil(double time) { arrival_ = time; }

    // Plays a click at `time`, and gives how much too late the track has it.
    double errorAt(double time) {
        runUntil(time - 1);
        take();
        const auto start = track.position();
        runUntil(time + 1, time);
        const auto samples = take();
        const auto peak = std::ranges::max_element(samples);
        EXPECT_GT(*peak, 0.5) << "the click at " << time << " is lost";
        return static_cast<double>(start + (peak - samples.begin())) / rate - time;
    }

    ClockedTrack track{{rate, 1}, origin};

private:
    std::vector<float> take() {
        std::vector<float> samples(static_cast<std::size_t>(track.end() - track.position()));
        track.takeInto(samples);
        return samples;
    }

    const double rate_;
    std::minstd_rand random_{static_cast<unsigned>(rate_ * 1000)};
    std::int64_t frames_ = 0;
    double arrival_ = 0;
};

TEST(ClockedTrack, TwoDevicesThatDriftApartStayInStepForTwoHours) {
    Device fast(+50);
    Device slow(-50);
    // Left alone they would end 0.72 s apart.
    for (double time = 60; time <= 2 * 3600; time += 60) {
        const double fastError = fast.errorAt(time);
        const double slowError = slow.errorAt(time);
        ASSERT_NEAR(fastError, slowError, 0.005) << "at " << time;
        ASSERT_NEAR(fastError, 0, 0.025) << "at " << time;
    }
}

TEST(ClockedTrack, AudioThatComesLateKeepsItsPlaceAndAudioThatIsLostLeavesSilence) {
    Device device(0);
    const double settled = device.errorAt(60);
    for (const double stall : {0.5, 2.5, 7.0}) {
        const double start = 100 + stall * 20;
        device.runUntil(start);
        device.stallUntil(start + stall);
        EXPECT_NEAR(device.errorAt(start + stall + 2), settled, 0.04) << "after a stall of " << stall;
    }
    device.runUntil(400);
    device.loseUntil(400.7);
    EXPECT_NEAR(device.errorAt(409), settled, 0.03);
}

TEST(ClockedTrack, AfterAPauseAudioIsPlacedByItsArrival) {
    Device device(0);
    device.runUntil(1);
    std::vector<float> mix(30 * rate);
    device.track.takeInto(mix);
    device.loseUntil(30.4);
    EXPECT_NEAR(device.errorAt(31.5), 0, 0.05);
}

// A burst read a slice at a time is laid down as it would be whole: the same samples, silence in the same place, and
// the same loss counted, for a stall whose audio the device kept and one that lost some of it.
TEST(ClockedTrack, ABurstAppendedInSlicesIsTheBurstAppendedWhole) {
    const auto feed = [](bool inSlices) {
        ClockedTrack track({rate, 1}, origin);
        std::vector<float> taken;
        double heard = 0;
        const auto append = [&](std::int64_t frames, double arrival) {
            std::vector<float> samples(static_cast<std::size_t>(frames));
            for (auto& sample : samples)
                sample = static_cast<float>(std::sin(heard++ * 0.3));
            const std::span all(samples);
            const auto at = origin + fromSeconds(arrival);
            for (std::int64_t done = 0; done < frames; done += inSlices ? sliceFrames : frames) {
                const auto part = std::min(inSlices ? sliceFrames : frames, frames - done);
                track.append(all.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(part)), at,
                             frames - done - part);
            }
        };
        const auto take = [&] {
            std::vector<float> samples(static_cast<std::size_t>(track.end() - track.position()));
            track.takeInto(samples);
            taken.insert(taken.end(), samples.begin(), samples.end());
        };
        double time = 0;
        const auto run = [&](double until) {
            for (; time < until; time += 0.2) {
                append(fragmentFrames, time + 0.2 + 0.003);
                take();
            }
        };
        run(20);
        append(30 * rate, 50.003); // a stall that lost nothing
        time = 50;
        run(60);
        append(15 * rate, 85.003); // a stall after which 10 s are lost
        time = 85;
        run(100);
        take();
        return std::pair(taken, track.lostFrames());
    };
    const auto [whole, lostWhole] = feed(false);
    const auto [sliced, lostSliced] = feed(true);
    EXPECT_GT(lostWhole, 9 * rate);
    EXPECT_EQ(lostSliced, lostWhole);
    ASSERT_EQ(sliced.size(), whole.size());
    EXPECT_TRUE(sliced == whole);
}

// Two tracks of the same sound, one of which began with a fragment that came late, as a busy machine brings it, and so
// lies later along the clock until that is worked off: the other, moved by the difference in what it has not given
// yet, follows on from it in step, later or earlier, so that a reader who goes over from one to the other misses and
// repeats nothing.
TEST(ClockedTrack, ATrackMovedByTheDifferenceOfTheLagsFollowsOnFromAnotherInStep) {
    for (const bool laterFirst : {true, false}) {
        SCOPED_TRACE(laterFirst ? "the other came late" : "this one came late");
        // A click at 0.6 s of the clock, in the third fragment of each; the first of one came 30 ms late.
        const auto trackOf = [](double lateBy) {
            ClockedTrack track{{rate, 1}, origin};
            for (int fragment = 0; fragment < 5; ++fragment) {
                std::vector<float> samples(fragmentFrames);
                if (fragment == 2)
                    samples[100] = 1;
                const double heard = 0.1 + 0.2 * (fragment + 1);
                track.append(samples, origin + fromSeconds(heard + (fragment == 0 ? lateBy : 0)));
            }
            return track;
        };
        auto other = trackOf(laterFirst ? 0.03 : 0);
        auto track = trackOf(laterFirst ? 0 : 0.03);
        // Both have been taken until a moment before the click.
        std::vector<float> before(framesIn(400ms, rate));
        track.takeInto(before);
        other.takeInto(before);
        track.moveUntaken(framesIn(laterFirst ? 30ms : -30ms, rate));
        const auto clickAt = [](ClockedTrack& each) {
            std::vector<float> samples(static_cast<std::size_t>(each.end() - each.position()));
            each.takeInto(samples);
            return each.position() - std::ssize(samples) + (std::ranges::max_element(samples) - samples.begin());
        };
        EXPECT_NEAR(clickAt(track), clickAt(other), 1);
    }
}

} // namespace
} // namespace orvane::test
