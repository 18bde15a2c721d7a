/*
 * Checks how microphone and system audio are selected, mixed and placed on a common timeline in
 * nanoseconds. A timeline takes blocks between beginEpoch and endEpoch; accept compares the host
 * time of a block with what came before and returns its position in the recording, from which
 * pauses between epochs are left out. Refused calls are expected to leave the timeline as it was.
 * Selections and timelines are checked again when read from JSON.
 */
#include "base/Json.h"
#include "core/capture/CenteredCaptureMix.h"
#include "core/capture/SourceCaptureTimeline.h"
#include "support/base/Testing.h"

#include <cmath>

namespace orvane {
namespace {

using enum SourceCaptureError;
using Mode = CaptureSourceMode;
using Role = CaptureSourceRole;

const CaptureFormat mono(48'000, 1);
const Uuid epoch = Uuid::random();
constexpr std::int64_t origin = 5'000'000'000;
// Equals 480 frames at 48 kHz, the block size used throughout.
constexpr std::int64_t tenMilliseconds = 10'000'000;
// One frame at 48 kHz lasts 20833.3 ns, rounded up here.
constexpr std::int64_t tolerance = 20'834;

SourceCaptureTimeline begun(Mode mode) {
    SourceCaptureTimeline timeline({mode, Uuid::random(), "会议"});
    timeline.beginEpoch(epoch, origin);
    return timeline;
}

TEST(CaptureSourceSelection, RefusesWhatCouldNotBeShownOrRecorded) {
    const auto scope = Uuid::random();
    // The longest label and device that are accepted; one byte more in the label is refused below.
    const CaptureSourceSelection widest(Mode::both, scope, std::string(512, ' '), std::string(1024, 'd'));
    EXPECT_EQ(decodeJson<CaptureSourceSelection>(encodeJson(widest)), widest);
    // The microphone alone needs no scope, and the absent members are left out of the text.
    EXPECT_EQ(encodeJson(CaptureSourceSelection(Mode::microphone, {}, "a")),
              R"({"mode":"microphone","scopeLabel":"a"})");
    for (const auto& label : {std::string(), std::string(513, 'a'), std::string("a\tb"), std::string("a\u200Db")})
        EXPECT_ERROR(invalidSelection, CaptureSourceSelection(Mode::system, scope, label));
    // A device does not go with system audio alone. With both sources it may be absent but not
    // empty, and the scope is required.
    EXPECT_ERROR(invalidSelection, CaptureSourceSelection(Mode::system, scope, "a", "device"));
    EXPECT_ERROR(invalidSelection, CaptureSourceSelection(Mode::both, scope, "a", ""));
    EXPECT_ERROR(invalidSelection, decodeJson<CaptureSourceSelection>(R"({"mode":"both","scopeLabel":"a"})"));
}

TEST(CenteredCaptureMix, AveragesChannelsAndWeighsSources) {
    using namespace CenteredCaptureMix;
    // Samples are interleaved: (0.75 + 0.25) / 2 = 0.5 and (-1 + 0) / 2 = -0.5.
    EXPECT_THAT(channelAverage(std::array{0.75f, 0.25f, -1.0f, 0.0f}, 2), testing::ElementsAre(0.5f, -0.5f));
    EXPECT_ERROR(invalidSamples, channelAverage(std::array{0.0f, 0.0f, 0.0f}, 2));
    EXPECT_ERROR(invalidSamples, channelAverage(std::array{0.0f, NAN}, 1));
    EXPECT_ERROR(invalidSamples, channelAverage({}, 0));
    // The sources are averaged before any limiting: (-1.5 + 0.5) / 2 = -0.5, whereas limiting -1.5
    // to -1 first would give -0.25.
    EXPECT_EQ(combine(-1.5f, 0.5f, Mode::both), -0.5f);
    // The microphone value is not used in this mode, so its NaN does no harm, and -3 is limited to
    // -1.
    EXPECT_EQ(combine(NAN, -3.0f, Mode::system), -1);
    EXPECT_ERROR(missingSource, combine(0.5f, {}, Mode::both));
}

TEST(SourceCaptureMath, RoundsToTheNearest) {
    using namespace SourceCaptureMath;
    // 1e9 / 44100 = 22675.7, which rounds up.
    EXPECT_EQ(duration(1, {44'100, 2}), 22'676);
    // Half a frame at 48 kHz is 10416.67 ns, so these two values fall on either side of it.
    EXPECT_EQ(outputFrame(10'416), 0);
    EXPECT_EQ(outputFrame(10'417), 1);
    // The product of this time and 48000 does not fit into 64 bits, so the calculation must not
    // pass through such a product.
    EXPECT_EQ(outputFrame(INT64_MAX), 442'721'857'769'029);
    EXPECT_ERROR(invalidClock, outputFrame(-1));
    // CaptureFormat itself accepts rates up to 384000, so the refusal comes from duration, which
    // has a lower limit.
    EXPECT_ERROR(invalidFormat, duration(1, {327'681, 1}));
    EXPECT_ERROR(resourceLimit, duration(INT64_MAX, mono));
}

TEST(SourceCaptureTimeline, JoinsBlocksWithinAFrameAndCutsOutPauses) {
    auto timeline = begun(Mode::system);
    timeline.accept(Role::system, epoch, origin, 480, mono);
    const auto before = timeline;
    // The next block is due at origin + 10 ms, and one nanosecond beyond the tolerance is refused
    // on both sides. The true at the end does not help on this timeline with a single source;
    // those with two sources below accept a gap with it.
    for (const auto off : {-tolerance - 1, tolerance + 1})
        EXPECT_ERROR(discontinuity,
                     timeline.accept(Role::system, epoch, origin + tenMilliseconds + off, 480, mono, true));
    EXPECT_ERROR(staleEpoch, timeline.accept(Role::microphone, epoch, origin, 480, mono));
    // A new epoch may not begin before the audio already taken has ended, here by 1 ns.
    EXPECT_ERROR(invalidClock, timeline.beginEpoch(Uuid::random(), origin + tenMilliseconds - 1));
    EXPECT_EQ(timeline, before);
    timeline.accept(Role::system, epoch, origin + tenMilliseconds - tolerance, 480, mono);
    timeline.accept(Role::system, epoch, origin + 2 * tenMilliseconds, 480, mono);
    timeline.endEpoch();

    const auto second = Uuid::random();
    timeline.beginEpoch(second, 9 * origin);
    EXPECT_ERROR(staleEpoch, timeline.accept(Role::system, epoch, 9 * origin, 480, mono));
    EXPECT_ERROR(invalidFormat, timeline.accept(Role::system, second, 9 * origin, 480, {44'100, 1}));
    // Three blocks of 10 ms came before, so the second epoch starts at 30 ms however long the
    // pause was. Joined blocks share a span, which leaves one span per epoch.
    EXPECT_EQ(timeline.accept(Role::system, second, 9 * origin, 480, mono), 3 * tenMilliseconds);
    EXPECT_EQ(timeline.durationNanoseconds(), 4 * tenMilliseconds);
    EXPECT_EQ(timeline.spans().size(), 2u);
    EXPECT_FALSE(timeline.partial());
    EXPECT_EQ(decodeJson<SourceCaptureTimeline>(encodeJson(timeline)), timeline);
}

TEST(SourceCaptureTimeline, ALateSourceOnlyDelaysWhileAnotherIsHeard) {
    for (const auto mode : {Mode::system, Mode::both}) {
        auto timeline = begun(mode);
        // A source may start up to 500 ms after its epoch, and 1 ns more is refused.
        EXPECT_ERROR(missingSource, timeline.accept(Role::system, epoch, origin + 500'000'001, 480, mono));
        timeline.accept(Role::system, epoch, origin + 500'000'000, 480, mono);
        EXPECT_TRUE(timeline.leadingDelay());
        // With system audio alone the delay is already a loss. With both, the microphone may still
        // cover it, so the loss is settled when the epoch ends without it.
        EXPECT_EQ(timeline.partial(), mode == Mode::system);
        timeline.endEpoch();
        EXPECT_TRUE(timeline.partial());
        timeline.validate();
    }
}

TEST(SourceCaptureTimeline, AStalledSourceMayComeBackWithinAMinute) {
    auto timeline = begun(Mode::both);
    timeline.accept(Role::system, epoch, origin, 480, mono);
    // The first block ends 10 ms after origin, so this is the latest time that leaves exactly the
    // greatest gap.
    const auto latest = origin + tenMilliseconds + SourceCaptureTimeline::maximumGapNanoseconds;
    EXPECT_ERROR(discontinuity, timeline.accept(Role::system, epoch, latest, 480, mono));
    EXPECT_ERROR(discontinuity, timeline.accept(Role::system, epoch, latest + 1, 480, mono, true));
    // The gap stays in the recording: the position returned includes it, and the timeline becomes
    // partial.
    EXPECT_EQ(timeline.accept(Role::system, epoch, latest, 480, mono, true), latest - origin);
    EXPECT_TRUE(timeline.partial());
    timeline.validate();
}

TEST(SourceCaptureTimeline, RefusesAStoredOneThatDoesNotAddUp) {
    // A valid timeline of 30 ms with a gap in the system audio and a microphone that starts 10 ms
    // late, so that partial and leadingDelay are both true and each edit below contradicts
    // something.
    auto timeline = begun(Mode::both);
    timeline.accept(Role::system, epoch, origin, 480, mono);
    timeline.accept(Role::system, epoch, origin + 2 * tenMilliseconds, 480, mono, true);
    timeline.accept(Role::microphone, epoch, origin + tenMilliseconds, 480, mono);
    const std::tuple<const char*, Json, SourceCaptureError> edits[] = {
        {"/partial", false, discontinuity},
        {"/leadingDelay", false, invalidClock},
        {"/epochs/0/duration", 4 * tenMilliseconds, invalidClock},
        {"/epochs/0/duration", INT64_MAX, invalidClock},
        {"/epochs/0/recordedStart", 1, invalidClock},
        {"/epochs/1", toJson(timeline.epochs()[0]), resourceLimit},
        {"/epochs/1024", nullptr, resourceLimit},
        {"/spans/0/hostStart", INT64_MIN, invalidClock},
        {"/spans/0/epoch", Uuid::random().string(), invalidClock},
        {"/spans/1/recordedStart", 0, invalidClock},
        {"/spans/1/format/channels", 2, invalidClock},
        {"/spans/2/frames", 48'000, invalidClock},
    };
    for (const auto& [pointer, value, error] : edits) {
        // Starts from a fresh copy, so that one edit at a time is at fault.
        auto json = toJson(timeline);
        json[Json::json_pointer(pointer)] = value;
        EXPECT_ERROR(error, fromJson<SourceCaptureTimeline>(json)) << pointer;
    }
}

} // namespace
} // namespace orvane
