/*
 * Takes the capture state machine through starting, pausing, failing and saving, and checks the
 * format and packet types that go with it. requestStart and resume hand out a token, and reports
 * such as began, accept and interrupt carry one, so that those from an earlier run can be told
 * apart. A stopped capture goes through finalize and then saved or discardedEmpty before its
 * snapshot is final.
 */
#include "core/capture/CaptureStateMachine.h"

#include "base/Json.h"
#include "core/capture/CapturePacket.h"
#include "support/base/Testing.h"

#include <cmath>

namespace orvane {
namespace {

using enum CaptureStatus;

// Gives a machine that records 48 kHz mono and has counted no frames yet.
CaptureStateMachine recordingMachine() {
    CaptureStateMachine machine;
    machine.began({48'000, 1}, *machine.requestStart(Uuid::random()));
    return machine;
}

TEST(CaptureFormat, IsCheckedAlsoWhenReadFromJson) {
    // 384000 Hz and 64 channels are the highest values shown to be accepted; half a hertz or one
    // channel more is refused below.
    EXPECT_EQ(decodeJson<CaptureFormat>(R"({"sampleRate":384000,"channels":64})"), CaptureFormat(384'000, 64));
    for (const auto& [rate, channels] : {std::pair{384'000.5, 1}, {0, 1}, {48'000, 0}, {48'000, 65}})
        EXPECT_ERROR(CaptureDomainError::invalidFormat,
                     fromJson<CaptureFormat>({{"sampleRate", rate}, {"channels", channels}}));
    EXPECT_ERROR(CaptureDomainError::invalidFormat, CaptureFormat(NAN, 1));
}

TEST(CapturePacket, HoldsWholeFiniteFramesAndKnowsItsPeak) {
    const CaptureFormat stereo(48'000, 2);
    // The peak is the largest magnitude, so -0.5 gives 0.5, and 1.7 is capped at 1.
    EXPECT_EQ(CapturePacket(stereo, {-0.5f, 0.25f}).peak(), 0.5f);
    EXPECT_EQ(CapturePacket(stereo, {-0.5f, 1.7f}).peak(), 1);
    using Samples = std::vector<float>;
    // Refused are no samples, 3 samples that do not fill frames of 2 channels, 4097 whole frames
    // for being too many, and values that are not finite.
    for (const auto& samples : {Samples(), Samples(3), Samples(2 * 4097), Samples{0, -INFINITY}, Samples{NAN, 1}})
        EXPECT_ERROR(CaptureDomainError::invalidFrames, CapturePacket(stereo, samples));
}

TEST(CaptureStateMachine, CountsFramesAcrossAPauseAndIgnoresLateReports) {
    auto machine = recordingMachine();
    const auto first = machine.generation();
    machine.accept(48'000, 1, first);
    ASSERT_TRUE(machine.pause());
    EXPECT_EQ(machine.snapshot().level, 0);

    const auto second = *machine.resume();
    // A resumed capture must keep its format. The refusal does not use up the token, so the next
    // call can still begin with it.
    EXPECT_ERROR(CaptureDomainError::invalidFormat, machine.began({44'100, 1}, second));
    machine.began({48'000, 1}, second);
    // These two carry the token from before the pause and change nothing. The total is 48000 +
    // 24000 = 72000 frames, which is 1.5 s at 48 kHz.
    machine.accept(100, 0.5f, first);
    machine.interrupt(CaptureInterruption::sleep, first);
    machine.accept(24'000, 0.5f, second);
    EXPECT_EQ(machine.status(), recording);
    EXPECT_EQ(machine.snapshot().duration(), 1.5);
}

TEST(CaptureStateMachine, RefusesBadFrameReports) {
    auto machine = recordingMachine();
    // One frame is counted first so that INT64_MAX more would overflow the total.
    machine.accept(1, 0, machine.generation());
    const auto before = machine.snapshot();
    for (const auto& [frames, level] :
         {std::pair<std::int64_t, float>{0, 0}, {-1, 0}, {INT64_MAX, 0}, {1, 1.0001f}, {1, -0.1f}, {1, NAN}})
        EXPECT_ERROR(CaptureDomainError::invalidFrames, machine.accept(frames, level, machine.generation()));
    // A refused report leaves the whole snapshot as it was.
    EXPECT_EQ(machine.snapshot(), before);
}

TEST(CaptureStateMachine, ACancelledStartLeavesNoSessionButACancelledResumeDoes) {
    CaptureStateMachine machine;
    const auto token = *machine.requestStart(Uuid::random());
    EXPECT_FALSE(machine.requestStart(Uuid::random()));
    EXPECT_FALSE(machine.finalize());
    machine.cancelRequest();
    // The start was cancelled, so this late report must not bring it to life: the status stays
    // error, and a new start is allowed.
    machine.began({48'000, 1}, token);
    EXPECT_EQ(machine.status(), error);
    EXPECT_EQ(machine.snapshot().interruption, CaptureInterruption::cancelled);
    EXPECT_TRUE(machine.requestStart(Uuid::random()));

    machine = recordingMachine();
    machine.pause();
    machine.resume();
    machine.cancelRequest();
    // Unlike the cancelled start, this one already had a session. It cannot be resumed, but it can
    // be finalized and saved, and saving clears the interruption.
    EXPECT_EQ(machine.status(), interrupted);
    EXPECT_FALSE(machine.resume());
    ASSERT_TRUE(machine.finalize());
    machine.saved(false);
    EXPECT_EQ(machine.status(), saved);
    EXPECT_FALSE(machine.snapshot().interruption);
}

TEST(CaptureStateMachine, AFailedCaptureMustBeSavedBeforeTheNext) {
    auto machine = recordingMachine();
    machine.accept(1, 0, machine.generation());
    machine.failed(CaptureInterruption::storage);
    EXPECT_FALSE(machine.requestStart(Uuid::random()));
    ASSERT_TRUE(machine.finalize());
    // One frame was counted, so this call is passed over and the capture still takes the saved
    // report, here as partial with its cause kept.
    machine.discardedEmpty();
    machine.saved(true);
    EXPECT_EQ(machine.status(), savedPartial);
    EXPECT_EQ(machine.snapshot().interruption, CaptureInterruption::storage);

    machine.began({16'000, 2}, *machine.requestStart(Uuid::random()));
    machine.finalize();
    // No frame was counted this time, so the snapshot goes back to its defaults. The generation is
    // kept, which lets tokens of the discarded capture still be recognised as old.
    machine.discardedEmpty();
    EXPECT_EQ(machine.snapshot(), CaptureSnapshot{.generation = machine.generation()});
}

} // namespace
} // namespace orvane
