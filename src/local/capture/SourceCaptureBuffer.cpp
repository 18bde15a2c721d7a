/*
 * Queues the audio of each source in its own ring, under one mutex, between the thread that offers
 * it and the one that pops it. offerBuffer() sends system audio straight to store(), and
 * microphone audio through the route and the adapter where needed; store() checks it, and
 * storePieces() cuts it into packets for the ring. beginEpoch() must come first, as offers for any
 * other epoch are dropped. A failure stops further offers but leaves the queue to pop(). The
 * private methods expect the mutex to be held already.
 */
#include "local/capture/SourceCaptureBuffer.h"

#include "base/Error.h"
#include "core/capture/SourceCaptureMath.h"

#include <cmath>

namespace orvane {

namespace {

constexpr auto microphone = CaptureSourceRole::microphone;
using enum SourceCaptureError;

constexpr int piecesPerSlot = 32;
constexpr double maximumSampleRate = 327'680;

std::int64_t framesOf(std::span<const float> samples, const CaptureFormat& format) {
    return std::ssize(samples) / format.channels();
}

bool isOfferable(std::int64_t frames) {
    return frames >= 1 && frames <= SourceCaptureBuffer::maximumCallbackFrames;
}

} // namespace

// Small callbacks share a slot while they are contiguous, so that they do not use up the room one
// by one. At 48,000 Hz, a piece that starts 10,000,000 ns after one of 480 frames lies 480 frames
// on, and so continues it. A gap or overlap of more than half a frame needs a new slot. The first
// piece of an empty queue is always taken.
bool SourceCaptureBuffer::Ring::push(std::int64_t time, CapturePacket audio, std::int64_t capacity) {
    const auto frames = audio.frames();
    Piece piece{time, std::move(audio), 0, frames, 1};
    if (!pieces.empty()) {
        const auto& last = pieces.back();
        const double distance =
            format->sampleRate() * static_cast<double>(time - last.time) / SourceCaptureMath::nanosecondsPerSecond;
        const bool continues = std::abs(distance - static_cast<double>(last.audio.frames())) <= 0.5;
        piece.slot = last.slot;
        if (continues && last.slotPieces < piecesPerSlot && last.slotFrames + frames <= maximumFrames) {
            piece.slotFrames += last.slotFrames;
            piece.slotPieces += last.slotPieces;
        } else if (usedSlots() < capacity) {
            // The counts in `piece` still cover this piece alone, as a new slot requires.
            ++piece.slot;
        } else {
            return false;
        }
    }
    pieces.push_back(std::move(piece));
    queuedFrames += frames;
    peakFrames = std::max(peakFrames, queuedFrames);
    claim.follow(format->seconds(queuedFrames));
    return true;
}

SourceCaptureBuffer::SourceCaptureBuffer(CaptureSourceSelection selection, Uuid generation,
                                         std::optional<CaptureFormat> microphoneFormat, std::int64_t slots)
    : selection_(std::move(selection)),
      generation_(generation),
      convertsMicrophone_(microphoneFormat.has_value()),
      slots_(std::max<std::int64_t>(slots, 1)) {
    // Only selected roles get a ring, and offerBuffer() tells by this whether a role belongs to
    // the capture. A ring without a format takes that of its first audio.
    for (const auto role : rolesOf(selection_.mode()))
        rings_[role].format = role == microphone ? microphoneFormat : std::nullopt;
}

void SourceCaptureBuffer::beginEpoch(Uuid id, std::int64_t hostStart, bool anchorAtFirstSystemPacket) {
    const std::scoped_lock lock(mutex_);
    // epoch_ is never cleared, so a buffer serves one epoch and a second call fails.
    require(accepting_ && !epoch_ && hostStart >= 0, invalidClock);
    require(!anchorAtFirstSystemPacket || selection_.mode() == CaptureSourceMode::system, invalidSelection);
    awaitingSystemInput_ = anchorAtFirstSystemPacket;
    epoch_ = id;
    anchor_ = hostStart;
}

std::int64_t SourceCaptureBuffer::capacity() const {
    return slots_;
}

bool SourceCaptureBuffer::hasRoomFor(CaptureSourceRole role, std::int64_t frames) const {
    const std::scoped_lock lock(mutex_);
    const auto ring = rings_.find(role);
    // Matches push(), which takes a first piece whatever the capacity. A backend that waits for
    // room is thus let through once the queue is empty, however large its block.
    if (ring == rings_.end() || ring->second.pieces.empty())
        return true;
    auto needed = (frames + maximumFrames - 1) / maximumFrames;
    // The adapter converts piece by piece, and each may grow to several slots.
    if (role == microphone && adapter_)
        needed *= 1 + std::llround(ring->second.format->sampleRate() / adapter_->source().sampleRate());
    return ring->second.usedSlots() + needed <= capacity();
}

bool SourceCaptureBuffer::offerBuffer(CaptureSourceRole role, Uuid epoch, std::int64_t hostStart,
                                      const CaptureFormat& format, std::span<const float> samples) {
    const std::scoped_lock lock(mutex_);
    // Before beginEpoch() epoch_ is empty and equals no id, so early audio is dropped here without
    // a failure.
    if (!accepting_ || epoch_ != epoch)
        return false;
    if (!rings_.contains(role))
        return fail(invalidClock);
    // System audio, and the chosen microphone where no format was given in advance, must keep one
    // format. Other microphone audio may be converted.
    if (role != microphone || (route_ == MicrophoneRoute::selected() && !convertsMicrophone_))
        return store(role, hostStart, format, samples);
    if (route_.isUnavailable() && !replacement_)
        return false;
    try {
        if (!offerFromOtherMicrophone(hostStart, format, samples))
            return false;
    } catch (const std::exception&) {
        // With both sources, a failed conversion costs only the microphone; the epoch and the
        // system audio go on.
        loseRoute();
        return false;
    }
    // The pending route takes effect only once its audio is queued. An offer refused as
    // overlapping leaves it pending for the next one.
    if (replacement_)
        route_ = *std::exchange(replacement_, std::nullopt);
    return true;
}

bool SourceCaptureBuffer::offerFromOtherMicrophone(std::int64_t hostStart, const CaptureFormat& format,
                                                   std::span<const float> samples) {
    // A new microphone may deliver audio from before the last one's end, which would put the same
    // time in the queue twice. One frame is allowed for rounding: at 48,000 Hz, with the end at
    // 1,000,000,000 ns, a block at 999,980,000 is taken and one at 999,900,000 is dropped.
    const auto oneFrame = SourceCaptureMath::duration(1, format);
    const auto overlaps = [&](std::int64_t time) { return time < microphoneEnd_ - oneFrame; };
    if (overlaps(hostStart))
        return false;
    if (!isOfferable(framesOf(samples, format)))
        return fail(resourceLimit);
    const auto target = rings_.at(microphone).format.value_or(format);
    if (target == format)
        return store(microphone, hostStart, format, samples);
    // Kept from offer to offer while the source format stays the same. A change of route resets
    // it, so another microphone starts with a new one.
    if (!adapter_ || adapter_->source() != format)
        adapter_.emplace(format, target);
    return adapter_->convert(hostStart, samples, [&](std::int64_t time, std::span<const float> block) {
        return accepting_ && !overlaps(time) && store(microphone, time, target, block);
    });
}

// Checks a whole offer before any of it is queued, except for finite samples, which storePieces()
// checks piece by piece. Each check that fails ends the epoch.
bool SourceCaptureBuffer::store(CaptureSourceRole role, std::int64_t hostStart, const CaptureFormat& format,
                                std::span<const float> samples) {
    auto& ring = rings_.at(role);
    if (hostStart < anchor_)
        return fail(invalidClock);
    if (!isOfferable(framesOf(samples, format)))
        return fail(resourceLimit);
    if (format.channels() > maximumChannels || format.sampleRate() < 1 || format.sampleRate() > maximumSampleRate ||
        ring.format.value_or(format) != format)
        return fail(invalidFormat);
    if (std::ssize(samples) % format.channels() != 0)
        return fail(invalidSamples);
    // Leaves room for the end of the block and one more frame, so that the time sums in
    // storePieces() cannot overflow.
    if (hostStart >
        std::numeric_limits<std::int64_t>::max() - SourceCaptureMath::duration(framesOf(samples, format) + 1, format))
        return fail(invalidClock);
    ring.format = format;
    return storePieces(role, hostStart, samples);
}

bool SourceCaptureBuffer::storePieces(CaptureSourceRole role, std::int64_t hostStart, std::span<const float> samples) {
    auto& ring = rings_.at(role);
    const auto format = *ring.format;
    const auto pieceLength = static_cast<std::size_t>(maximumFrames * format.channels());
    for (std::int64_t done = 0; !samples.empty(); done += maximumFrames) {
        const auto piece = samples.first(std::min(samples.size(), pieceLength));
        // Computed from the start of the offer each time, so that rounding does not add up over
        // the pieces.
        const auto time = hostStart + SourceCaptureMath::duration(done, format);
        if (!allFinite(piece))
            return fail(invalidSamples);
        if (!ring.push(time, CapturePacket(format, {piece.begin(), piece.end()}), capacity())) {
            overflowRole_ = role;
            ring.dropping = true;
            if (!live_)
                return fail(resourceLimit);
            // Counts this piece and all after it in the offer. If the second of three finds no
            // room, the second and third are dropped while the first stays queued.
            droppedFrames_ += framesOf(samples, format);
            return false;
        }
        ring.dropping = false;
        if (role == microphone)
            microphoneEnd_ = time + SourceCaptureMath::duration(framesOf(piece, format), format);
        // The first stored block becomes the start of the epoch, and store() refuses anything
        // earlier from then on.
        if (std::exchange(awaitingSystemInput_, false))
            anchor_ = time;
        samples = samples.subspan(piece.size());
    }
    return true;
}

std::optional<SourceCapturePacket> SourceCaptureBuffer::pop() {
    const std::scoped_lock lock(mutex_);
    std::optional<SourceCapturePacket> earliest;
    // The strict comparison keeps the role that comes first in the map when two times are equal.
    // Within a ring the order is that of arrival.
    for (const auto& [role, ring] : rings_)
        if (!ring.pieces.empty() && (!earliest || ring.pieces.front().time < earliest->hostStart))
            earliest = {role, *epoch_, ring.pieces.front().time, ring.pieces.front().audio};
    if (earliest) {
        auto& ring = rings_.at(earliest->role);
        ring.pieces.pop_front();
        ring.queuedFrames -= earliest->audio.frames();
        ring.claim.follow(ring.format->seconds(ring.queuedFrames));
    }
    return earliest;
}

// Does nothing until both formats are known, so a call that came too early has to be repeated.
void SourceCaptureBuffer::enableLiveDualCapacity() {
    const std::scoped_lock lock(mutex_);
    if (selection_.mode() == CaptureSourceMode::both && accepting_ && rings_.at(microphone).format &&
        rings_.at(CaptureSourceRole::system).format)
        live_ = true;
}

// Also forgets a pending replacement, so microphone audio is dropped until replaceMicrophone() or
// restoreMicrophone() names a new route.
void SourceCaptureBuffer::loseRoute() {
    if (selection_.mode() != CaptureSourceMode::both)
        return;
    route_ = MicrophoneRoute::unavailable();
    replacement_.reset();
    adapter_.reset();
}

void SourceCaptureBuffer::loseMicrophone() {
    const std::scoped_lock lock(mutex_);
    loseRoute();
}

void SourceCaptureBuffer::replaceMicrophone(std::string name) {
    const std::scoped_lock lock(mutex_);
    if (selection_.mode() != CaptureSourceMode::both)
        return;
    replacement_ = MicrophoneRoute::switched(std::move(name));
    adapter_.reset();
}

// The chosen microphone returns like a replacement: route_ changes with its first queued audio,
// not here.
void SourceCaptureBuffer::restoreMicrophone() {
    const std::scoped_lock lock(mutex_);
    if (selection_.mode() != CaptureSourceMode::both)
        return;
    replacement_ = MicrophoneRoute::selected();
    adapter_.reset();
}

void SourceCaptureBuffer::loseSoundServer() {
    const std::scoped_lock lock(mutex_);
    soundServerAway_ = true;
}

void SourceCaptureBuffer::noteLoss(std::int64_t frames) {
    const std::scoped_lock lock(mutex_);
    lostFrames_ += frames;
}

void SourceCaptureBuffer::regainSoundServer() {
    const std::scoped_lock lock(mutex_);
    soundServerAway_ = false;
}

void SourceCaptureBuffer::rejectFormat(CaptureSourceRole role) {
    const std::scoped_lock lock(mutex_);
    // Judged by the route in force. While a replacement for the chosen microphone is still
    // pending, route_ is unchanged and the epoch ends.
    if (role == microphone && route_ != MicrophoneRoute::selected())
        loseRoute();
    else
        fail(invalidFormat);
}

// Keeps the first error, as later ones may only follow from it. Returns false so that a caller can
// pass the refusal on in one statement.
bool SourceCaptureBuffer::fail(SourceCaptureError error) {
    failure_ = failure_.value_or(error);
    accepting_ = false;
    return false;
}

void SourceCaptureBuffer::close() {
    const std::scoped_lock lock(mutex_);
    accepting_ = false;
}

void SourceCaptureBuffer::interrupt(SourceCaptureError reason) {
    const std::scoped_lock lock(mutex_);
    fail(reason);
}

SourceCaptureBufferSnapshot SourceCaptureBuffer::snapshot() const {
    const std::scoped_lock lock(mutex_);
    SourceCaptureBufferSnapshot result{.epoch = epoch_,
                                       .overflowRole = overflowRole_,
                                       .droppedFrames = droppedFrames_,
                                       .lostFrames = lostFrames_,
                                       .microphoneRoute = route_,
                                       .soundServerAway = soundServerAway_,
                                       .interruption = failure_,
                                       .accepting = accepting_};
    // While the first system audio is awaited, anchor_ is only a lower bound and is not reported.
    if (epoch_ && !awaitingSystemInput_)
        result.hostStart = anchor_;
    for (const auto& [role, ring] : rings_) {
        result.queued += ring.pieces.size();
        if (ring.format)
            result.queuedSeconds = std::max(result.queuedSeconds, ring.format->seconds(ring.queuedFrames));
        (role == microphone ? result.peakMicrophoneFrames : result.peakSystemFrames) = ring.peakFrames;
        result.dropping = result.dropping || ring.dropping;
    }
    return result;
}

} // namespace orvane
