/*
 * Checks the playback state and the reduction of audio to waveform peaks. PlaybackSession needs a
 * selection before a seek, and the generation given with it decides which completion still counts.
 * WaveformReducer is told the frame count up front, takes blocks until it is reached, and only
 * then gives its bins.
 */
#include "core/library/AudioDomainError.h"
#include "core/playback/PlaybackSession.h"
#include "core/playback/WaveformReducer.h"
#include "support/base/Testing.h"

#include <cmath>

namespace orvane::test {
namespace {

using enum PlaybackStatus;

TEST(PlaybackSession, SeekingClampsAndOnlyTheEndChangesTheStatus) {
    PlaybackSession session;
    EXPECT_ERROR(AudioDomainError::invalidPosition, session.seek(1));
    for (const double duration : {0.0, -1.0, double{INFINITY}, double{NAN}})
        EXPECT_ERROR(AudioDomainError::invalidMetadata, session.select(Uuid::random(), duration, Uuid::random()));
    session.select(Uuid::random(), 120, Uuid::random());
    EXPECT_ERROR(AudioDomainError::invalidPosition, session.seek(NAN));

    // The order matters, as the session carries over: a seek to the start leaves a new selection
    // ready, reaching the end sets ended, and going back from there gives paused.
    for (const auto& [asked, applied, status] : {std::tuple{-5, 0, ready}, {500, 120, ended}, {30, 30, paused}}) {
        EXPECT_EQ(session.seek(asked), applied);
        EXPECT_EQ(session.snapshot().status, status);
    }
    session.update(130, playing);
    EXPECT_EQ(session.snapshot().position, 120);
    session.seek(30);
    EXPECT_EQ(session.snapshot().status, playing);
}

TEST(PlaybackSession, OnlyTheCurrentLoadCanComplete) {
    PlaybackSession session;
    const auto id = Uuid::random(), generation = Uuid::random();
    session.select(id, 120, generation);
    session.update(7, playing);
    EXPECT_FALSE(session.complete(Uuid::random(), true));
    // A failed load keeps the position at 7, whereas the successful one below moves it to the
    // duration.
    EXPECT_TRUE(session.complete(generation, false));
    EXPECT_EQ(session.snapshot(), (PlaybackSnapshot{id, generation, 120, 7, failed}));
    EXPECT_TRUE(session.complete(generation, true));
    EXPECT_EQ(session.snapshot(), (PlaybackSnapshot{id, generation, 120, 120, ended}));

    // Clearing the selection accepts a NAN duration. The generation still matches afterwards, but
    // with nothing selected there is nothing to complete.
    session.select(std::nullopt, NAN, generation);
    EXPECT_FALSE(session.complete(generation, true));
    EXPECT_EQ(session.snapshot(), PlaybackSnapshot{.generation = generation});
}

TEST(WaveformReducer, KeepsThePeakOfEachBinAcrossBlocksAndChannels) {
    // Seven frames fall into three bins as 3, 2 and 2. The fourth frame, the first of bin 1,
    // arrives in the second block, and the peak of 1.7 is capped at 1.
    WaveformReducer reducer(7, 3);
    reducer.appendFrames(std::vector{0.1f, -0.6f, 0.2f, 0.0f}, 2);
    reducer.appendFrames(std::vector{0.3f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, -1.7f, 0.0f}, 2);
    EXPECT_ERROR(AudioDomainError::incompleteFrames, reducer.finish());
    reducer.appendPeak(-0.0f);
    EXPECT_THAT(reducer.finish(), testing::ElementsAre(0.6f, 0.25f, 1.0f));

    EXPECT_EQ(WaveformReducer(10, 2048).binCount(), 10);
    // Multiplying the frame by the bin count would overflow 64 bits here.
    EXPECT_EQ(WaveformReducer::binIndex(INT64_MAX - 1, INT64_MAX, 2048), 2047);
    EXPECT_EQ(WaveformReducer::binStart(1024, INT64_MAX, 2048), INT64_MAX / 2 + 1);
}

TEST(WaveformReducer, ARefusedBlockChangesNothing) {
    EXPECT_ERROR(AudioDomainError::invalidWaveform, WaveformReducer(0, 1));
    EXPECT_ERROR(AudioDomainError::invalidWaveform, WaveformReducer(1, 2049));
    WaveformReducer reducer(2, 2);
    // The second block starts with a good sample and the last has three frames for two places. Had
    // either been taken in part, the 0 and 0.5 below would not fit or not be the result.
    for (const auto& block : std::vector<std::vector<float>>{{}, {1, NAN}, {-INFINITY}, {1, 1, 1}})
        EXPECT_ERROR(AudioDomainError::invalidWaveform, reducer.appendFrames(block, 1));
    EXPECT_ERROR(AudioDomainError::invalidWaveform, reducer.appendPeak(-0.1f));
    reducer.appendFrames(std::vector{0.0f, 0.5f}, 1);
    EXPECT_THAT(reducer.finish(), testing::ElementsAre(0.0f, 0.5f));
}

} // namespace
} // namespace orvane::test
