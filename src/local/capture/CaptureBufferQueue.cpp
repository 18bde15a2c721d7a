/*
 * One mutex guards the state that two threads share. offerInput() checks a block, passes it
 * through an adapter if the device's format differs from the session's, and store() cuts it into
 * packets at the back of a deque; pop() takes them from the front. attachInput() and loseInput()
 * both raise the input token, so offers carrying an earlier one are refused. A problem found on
 * the way goes through stopWith(), which ends acceptance but leaves the packets poppable. adapt(),
 * store() and stopWith() take no lock and need the caller to hold it.
 */
#include "local/capture/CaptureBufferQueue.h"

#include "base/Error.h"
#include "core/capture/SourceCaptureMath.h"

#include <cmath>

namespace orvane {

namespace {

using enum CaptureInterruption;

// Rounds up, as a packet that is partly filled still takes a whole slot: 4,097 frames need two.
std::size_t slotsFor(double frames) {
    return static_cast<std::size_t>(std::ceil(frames / CapturePacket::maximumFrames));
}

} // namespace

// Zero slots become one, since with no capacity the first packet would already overflow.
CaptureBufferQueue::CaptureBufferQueue(Uuid generation, std::optional<CaptureFormat> format, std::size_t slots)
    : generation_(generation), capacity_(std::max<std::size_t>(slots, 1)), format_(format) {}

// Rounds up when the rate does not divide evenly: 11,025 Hz gives 1,103 frames.
std::int64_t CaptureBufferQueue::recommendedTapFrames(const CaptureFormat& format) {
    return static_cast<std::int64_t>(std::ceil(format.sampleRate() / 10));
}

CaptureBufferQueue::InputToken CaptureBufferQueue::attachInput(const CaptureFormat& format,
                                                               std::optional<std::string> name) {
    const std::scoped_lock lock(mutex_);
    if (!accepting_)
        throw Cancelled();
    // Only the first attachment can set the session's format; later ones adapt to it.
    format_ = format_.value_or(format);
    // A matching device clears the adapter of the one before. Each new adapter starts with a frame
    // count of zero, so its times run from this attachment.
    adapter_ = format == *format_ ? std::nullopt : std::optional(MicrophoneAdapter(format, *format_));
    adaptedFrames_ = 0;
    pendingName_ = std::move(name);
    return ++input_;
}

bool CaptureBufferQueue::hasRoomFor(std::int64_t frames) const {
    const std::scoped_lock lock(mutex_);
    // With an adapter, the slots for the source frames and for the converted ones are added up.
    // For 4,410 frames from 44,100 Hz to 48,000 Hz that is two slots, plus two for the 4,800
    // frames that come out.
    auto needed = slotsFor(static_cast<double>(frames));
    // The adapter converts piece by piece, and may end each in a slot that is not full.
    if (adapter_)
        needed += slotsFor(adapter_->source().seconds(frames) * format_->sampleRate());
    // An offer that can never fit must be made, so that the run ends instead of stalling unnoticed.
    return packets_.empty() || packets_.size() + needed <= capacity_;
}

bool CaptureBufferQueue::offerInput(InputToken input, const CaptureFormat& format, std::span<const float> samples) {
    const std::scoped_lock lock(mutex_);
    // A stale token or an empty block is turned away without ending the run, unlike the two checks
    // further down.
    if (!accepting_ || input != input_ || samples.empty() || !format_)
        return false;
    // The route recovers here and not in attachInput(), so a device that is attached but silent
    // still shows as unavailable.
    if (route_.isUnavailable())
        route_ = pendingName_ ? MicrophoneRoute::switched(*pendingName_) : MicrophoneRoute::selected();
    // The block is compared with what the device was attached as, which is the session's format
    // only when there is no adapter.
    if (format != (adapter_ ? adapter_->source() : *format_))
        return stopWith(formatChanged);
    if (std::ssize(samples) % format.channels() != 0)
        return stopWith(invalidSamples);
    return adapter_ ? adapt(samples) : store(samples);
}

bool CaptureBufferQueue::adapt(std::span<const float> samples) {
    try {
        // The start time comes from the frames before this block, so consecutive blocks join
        // without a gap or an overlap.
        const auto hostStart = SourceCaptureMath::duration(adaptedFrames_, adapter_->source());
        adaptedFrames_ += std::ssize(samples) / adapter_->source().channels();
        // Once store() has ended the run, `accepting_` keeps further converted blocks out of the
        // queue.
        return adapter_->convert(hostStart, samples, [this](auto, auto block) { return accepting_ && store(block); });
    } catch (const std::exception& error) {
        // Conversion errors derived from std::exception end the run here and do not reach the
        // backend.
        return stopWith(isError(error, SourceCaptureError::invalidSamples) ? invalidSamples : formatChanged);
    }
}

bool CaptureBufferQueue::store(std::span<const float> samples) {
    // Counted in samples, so that cuts fall between frames: with two channels a piece has 8,192
    // samples, and 10,000 samples become pieces of 8,192 and 1,808.
    const auto pieceLength = static_cast<std::size_t>(CapturePacket::maximumFrames * format_->channels());
    while (!samples.empty()) {
        const auto piece = samples.first(std::min(samples.size(), pieceLength));
        // Checked for each piece, so a block that fails midway leaves its earlier pieces queued
        // although the offer returns false.
        if (packets_.size() == capacity_)
            return stopWith(queueOverflow);
        if (!allFinite(piece))
            return stopWith(invalidSamples);
        queuedFrames_ += packets_.emplace_back(*format_, std::vector(piece.begin(), piece.end())).frames();
        samples = samples.subspan(piece.size());
    }
    claim_.follow(format_->seconds(queuedFrames_));
    return true;
}

bool CaptureBufferQueue::stopWith(CaptureInterruption reason) {
    // Only the call that turns acceptance off sets the reason. After close() there is none, and a
    // later interrupt() adds none.
    if (std::exchange(accepting_, false))
        reason_ = reason;
    return false;
}

void CaptureBufferQueue::loseInput() {
    const std::scoped_lock lock(mutex_);
    if (!accepting_)
        return;
    // Audio still on its way from the lost device now carries an old token. A new attachInput() is
    // needed before offers count again.
    ++input_;
    inputLost_ = true;
    ++losses_;
    route_ = MicrophoneRoute::unavailable();
    pendingName_.reset();
}

// Token and route stay as they are, because the device is still attached and goes on delivering.
void CaptureBufferQueue::markLoss() {
    const std::scoped_lock lock(mutex_);
    inputLost_ = true;
    ++losses_;
}

void CaptureBufferQueue::interrupt(CaptureInterruption reason, Uuid generation) {
    const std::scoped_lock lock(mutex_);
    // A late call meant for an earlier run must not end this one.
    if (generation == generation_)
        stopWith(reason);
}

void CaptureBufferQueue::close() {
    const std::scoped_lock lock(mutex_);
    accepting_ = false;
}

// Does not look at `accepting_`, so the recorder can drain the queue after the run has ended.
std::optional<CapturePacket> CaptureBufferQueue::pop() {
    const std::scoped_lock lock(mutex_);
    if (packets_.empty())
        return std::nullopt;
    auto packet = std::move(packets_.front());
    packets_.pop_front();
    queuedFrames_ -= packet.frames();
    // `format_` is set whenever a packet exists, since offerInput() refuses audio without it.
    claim_.follow(format_->seconds(queuedFrames_));
    return packet;
}

std::size_t CaptureBufferQueue::count() const {
    const std::scoped_lock lock(mutex_);
    return packets_.size();
}

std::int64_t CaptureBufferQueue::queuedFrames() const {
    const std::scoped_lock lock(mutex_);
    return queuedFrames_;
}

bool CaptureBufferQueue::isAccepting() const {
    const std::scoped_lock lock(mutex_);
    return accepting_;
}

std::optional<CaptureInterruption> CaptureBufferQueue::interruption() const {
    const std::scoped_lock lock(mutex_);
    return reason_;
}

MicrophoneRoute CaptureBufferQueue::microphoneRoute() const {
    const std::scoped_lock lock(mutex_);
    return route_;
}

std::optional<CaptureFormat> CaptureBufferQueue::sessionFormat() const {
    const std::scoped_lock lock(mutex_);
    return format_;
}

bool CaptureBufferQueue::inputLost() const {
    const std::scoped_lock lock(mutex_);
    return inputLost_;
}

int CaptureBufferQueue::losses() const {
    const std::scoped_lock lock(mutex_);
    return losses_;
}

void CaptureBufferQueue::loseSoundServer() {
    const std::scoped_lock lock(mutex_);
    soundServerAway_ = true;
}

void CaptureBufferQueue::regainSoundServer() {
    const std::scoped_lock lock(mutex_);
    soundServerAway_ = false;
}

bool CaptureBufferQueue::soundServerAway() const {
    const std::scoped_lock lock(mutex_);
    return soundServerAway_;
}

} // namespace orvane
