#include "platform/sound/RecordStream.h"

#include "base/Log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <span>
#include <utility>

namespace orvane {

namespace {

// Audio that arrives this long after the last did so after a hold-up of the thread that receives it, if that thread
// was held up in between.
constexpr Duration newHoldUp = 1s;
// Left to itself the server would send two seconds at a time.
constexpr auto fragmentTime = 20ms;
constexpr auto fragmentLength = static_cast<pa_usec_t>(std::chrono::microseconds(fragmentTime).count());
constexpr std::size_t capacitySeconds = 60;
// Longer than a reader compares two streams over, after a stop.
constexpr Duration arrivalLagsKept = 10s;

pa_channel_map channelMap(int channels, const std::vector<int>& positions) {
    pa_channel_map map;
    pa_channel_map_init_extend(&map, static_cast<unsigned>(channels), PA_CHANNEL_MAP_WAVEEX);
    if (std::ssize(positions) == channels)
        std::ranges::transform(positions, map.map, [](int position) { return pa_channel_position_t(position); });
    return map;
}

} // namespace

RecordStream::RecordStream(std::shared_ptr<SoundServer> server, AudioFormat format, std::optional<std::string> source,
                           bool isMicrophone)
    : server_(std::move(server)),
      format_(format),
      source_(std::move(source)),
      isMicrophone_(isMicrophone),
      loss_(format.sampleRate, fragmentTime) {}

RecordStream::RecordStream(std::shared_ptr<SoundServer> server, const Microphone& microphone, AudioFormat format)
    : RecordStream(std::move(server), format, microphone.id, true) {
    connect(SoundServer::Lock(*server_), "麦克风", microphone.channelPositions, std::nullopt);
}

RecordStream::RecordStream(std::shared_ptr<SoundServer> server, const Playback& playback, AudioFormat format)
    : RecordStream(std::move(server), format, std::nullopt, false) {
    connect(SoundServer::Lock(*server_), "系统音频", {}, playback.index);
}

RecordStream::RecordStream(std::shared_ptr<SoundServer> server, const Output& output, AudioFormat format)
    : RecordStream(std::move(server), format, output.monitor, false) {
    connect(SoundServer::Lock(*server_), "系统音频", {}, std::nullopt);
}

RecordStream::RecordStream(const SoundServer::Lock& lock, std::shared_ptr<SoundServer> server, const Playback& playback,
                           AudioFormat format)
    : RecordStream(std::move(server), format, std::nullopt, false) {
    connect(lock, "系统音频", {}, playback.index);
}

RecordStream::~RecordStream() {
    const SoundServer::Lock lock(*server_);
    disconnect();
}

void RecordStream::connect(const SoundServer::Lock& lock, const char* name, const std::vector<int>& channelPositions,
                           std::optional<std::uint32_t> playback) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channels)};
    const auto channels = channelMap(format_.channels, channelPositions);
    stream_ = pa_stream_new(server_->context(), name, &spec, &channels);
    if (!stream_)
        server_->throwLastError(lock);
    ScopeExit undo([this] { disconnect(); });

    pa_stream_set_state_callback(
        stream_,
        [](pa_stream* stream, void* self) {
            auto& record = *static_cast<RecordStream*>(self);
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && !record.endedAt_)
                record.endedAt_ = systemClock()->now();
            record.noteWhatTheServerKeeps(stream);
            record.noteSleep(stream);
        },
        this);
    pa_stream_set_suspended_callback(
        stream_, [](pa_stream* stream, void* self) { static_cast<RecordStream*>(self)->noteSleep(stream); }, this);
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream*, std::size_t, void* self) {
            auto& record = *static_cast<RecordStream*>(self);
            record.arrival_ = systemClock()->now();
            // Beyond its capacity the audio stays in the stream, which then loses it as it would have unread.
            record.receive(record.capacity());
        },
        this);
    const pa_buffer_attr buffers{.maxlength = UINT32_MAX,
                                 .tlength = UINT32_MAX,
                                 .prebuf = UINT32_MAX,
                                 .minreq = UINT32_MAX,
                                 .fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentLength, &spec))};
    // The server would move the stream of an unplugged microphone, or of an output that goes, to any other source. An
    // output on which nothing plays may sleep while we listen: what plays on it wakes it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                      (isMicrophone_ ? 0 : PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND));
    if ((playback && pa_stream_set_monitor_stream(stream_, *playback) < 0) ||
        pa_stream_connect_record(stream_, source_ ? source_->c_str() : nullptr, &buffers, flags) < 0)
        server_->throwLastError(lock);
    undo.dismiss();
}

// It drops what follows once it holds this much for a reader that is held up.
void RecordStream::noteWhatTheServerKeeps(pa_stream* stream) {
    const auto* buffers = pa_stream_get_state(stream) == PA_STREAM_READY ? pa_stream_get_buffer_attr(stream) : nullptr;
    if (buffers && buffers->maxlength != UINT32_MAX)
        loss_.keeps(static_cast<std::int64_t>(buffers->maxlength / frameBytes()));
}

void RecordStream::noteSleep(pa_stream* stream) {
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    const bool asleep = pa_stream_is_suspended(stream) > 0;
    const auto now = systemClock()->now();
    if (asleep && !asleep_)
        asleepSince_ = now;
    if (std::exchange(asleep_, asleep) && !asleep) {
        wokeAt_ = now;
        noteSleptUntil(now);
    }
}

void RecordStream::noteSleptUntil(Instant wokeAt) {
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    const auto late = server_->lateNews(lock);
    const auto from = std::max(asleepSince_, lastArrival_.value_or(openedAt_));
    const auto until = late ? std::min(wokeAt, late->since) : wokeAt;
    sleptSinceArrival_ = sleptSinceArrival_.value_or(Duration()) + std::max(until - from, Duration());
}

std::optional<Instant> RecordStream::sleptUntil() const {
    const SoundServer::Lock lock(*server_);
    return asleep_ ? std::optional(systemClock()->now()) : wokeAt_;
}

void RecordStream::disconnect() {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (accounting_) {
        pa_operation_cancel(accounting_);
        pa_operation_unref(std::exchange(accounting_, nullptr));
    }
    if (pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
        // It cannot be disconnected before the server has answered, and would then record on unseen.
        pa_stream_set_state_callback(
            stream_,
            [](pa_stream* stream, void*) {
                if (pa_stream_get_state(stream) == PA_STREAM_READY)
                    pa_stream_disconnect(stream);
            },
            nullptr);
    }
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

bool RecordStream::hasEnded() const {
    const SoundServer::Lock lock(*server_);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        return true;
    // PipeWire answers the name of a source that has just gone with another source.
    const char* device = pa_stream_get_device_name(stream_);
    return source_ && device && *source_ != device;
}

std::optional<Instant> RecordStream::endedAt() const {
    const SoundServer::Lock lock(*server_);
    return endedAt_;
}

void RecordStream::receive(std::size_t limit) {
    const void* fragment = nullptr;
    std::size_t size = 0;
    while (unread_.audioBytes() < limit && pa_stream_get_state(stream_) == PA_STREAM_READY &&
           pa_stream_peek(stream_, &fragment, &size) == 0 && size > 0) {
        // Without data it is a hole, and stays silent.
        keep(fragment ? std::span(static_cast<const std::byte*>(fragment), size) : std::span<const std::byte>(), size);
        pa_stream_drop(stream_);
    }
}

void RecordStream::keep(std::span<const std::byte> fragment, std::size_t size) {
    unread_.append(fragment, size);
    const auto frames = static_cast<std::int64_t>(size / frameBytes());
    if (wait_ && arrival_ - wait_->since >= catchUpLimit)
        wait_.reset();
    const bool heldUp = arrivesAfterHoldUp();
    const auto previousArrival = std::exchange(lastArrival_, arrival_);
    const auto resumed = heldUp && previousArrival && arrival_ - *previousArrival > newHoldUp
                             ? std::optional(resumedAt(*previousArrival))
                             : std::nullopt;
    if (resumed && !wait_)
        wait_ = Wait{loss_.receivedFrames(), *resumed, loss_.steadyTimes()};
    const auto framesBefore = loss_.receivedFrames() + frames;
    const auto slept = std::exchange(sleptSinceArrival_, std::nullopt);
    const auto gap =
        loss_.received(frames, arrival_, heldUp || isMicrophone_, resumed, isMicrophone_ ? std::nullopt : slept);
    noteArrivalLag();
    if (wait_ && loss_.steadyTimes() != wait_->steadyTimes)
        wait_.reset();
    askForAccount();
    if (!gap)
        return;
    // Where the audio of the moment followed what the server kept. What was read by then has gone, so the silence
    // comes after that.
    const auto unread = static_cast<std::int64_t>(takenBytes() / frameBytes());
    const auto intoUnread = std::max<std::int64_t>(gap->position - (framesBefore - unread), 0);
    logGap(*gap, intoUnread);
    unread_.placeSilence(static_cast<std::size_t>(intoUnread) * frameBytes(),
                         static_cast<std::size_t>(gap->frames) * frameBytes());
}

bool RecordStream::arrivesAfterHoldUp() const {
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    return server_->newsLateBy(lock) || server_->holdUpBetween(lock, lastArrival_.value_or(openedAt_), arrival_);
}

// The thread tells of the hold-up as it looks at the clock, which it may do only after it has taken in some of what
// waited on the connection for other streams, and on a busy machine not before it comes to this one.
Instant RecordStream::resumedAt(Instant previousArrival) const {
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    const auto holdUp = server_->holdUpBetween(lock, previousArrival, arrival_);
    return holdUp ? std::min(holdUp->until, arrival_) : arrival_;
}

// A gap, once told, is counted among the frames received and the frames lost alike.
void RecordStream::noteArrivalLag() {
    const auto heard = std::chrono::duration_cast<std::chrono::microseconds>(arrival_ - openedAt_).count() *
                       format_.sampleRate / 1'000'000;
    const auto received = loss_.receivedFrames() - loss_.lostFrames() + loss_.pausedFrames();
    arrivalLags_.push_back({arrival_, heard - received});
    while (arrival_ - arrivalLags_.front().arrival > arrivalLagsKept)
        arrivalLags_.pop_front();
}

std::deque<RecordStream::ArrivalLag> RecordStream::arrivalLags() const {
    const SoundServer::Lock lock(*server_);
    return arrivalLags_;
}

void RecordStream::logGap(const StreamLoss::Gap& gap, std::int64_t intoUnread) const {
    logWarning("sound", "the server dropped {} frames of a stream before frame {}, {} of them still unread", gap.frames,
               gap.position, intoUnread);
}

bool RecordStream::isBehind(Instant now) const {
    const SoundServer::Lock lock(*server_);
    return loss_.isBehind(now);
}

void RecordStream::giveUpWaiting(Instant now) {
    const SoundServer::Lock lock(*server_);
    receive(capacity());
    const auto received = loss_.receivedFrames();
    const auto gap = loss_.giveUpWaiting(now);
    wait_.reset();
    if (!gap)
        return;
    // Before the audio that was heard after `now`, unless that has been read already, and after what the server told
    // that it still held of what it kept, which may be still to arrive.
    const auto unread = static_cast<std::int64_t>(takenBytes() / frameBytes());
    const auto intoUnread = std::max<std::int64_t>(gap->position - (received - unread), 0);
    logGap(*gap, intoUnread);
    unread_.placeSilence(static_cast<std::size_t>(intoUnread) * frameBytes(),
                         static_cast<std::size_t>(gap->frames) * frameBytes());
}

std::int64_t RecordStream::unreadFramesHeardBy(Instant now) const {
    const SoundServer::Lock lock(*server_);
    const auto unread = static_cast<std::int64_t>(takenBytes() / frameBytes());
    const auto readable = static_cast<std::int64_t>(readableBytes(lock) / frameBytes());
    return std::clamp<std::int64_t>(loss_.heardBy(now) - (loss_.receivedFrames() - unread), 0, readable);
}

std::int64_t RecordStream::framesToReadUntil(Instant now) const {
    const SoundServer::Lock lock(*server_);
    const auto unread = static_cast<std::int64_t>(takenBytes() / frameBytes());
    return std::max<std::int64_t>(loss_.toldHeardBy(now) - (loss_.receivedFrames() - unread), 0);
}

// How much audio lies between the source and this stream's reader, by the server's own indices of the stream and what
// it has yet to put into it. One question at a time.
void RecordStream::askForAccount() {
    if (accounting_ || !loss_.wantsAccount() || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    accountAsked_ = systemClock()->now();
    accounting_ = pa_stream_update_timing_info(
        stream_,
        [](pa_stream* stream, int success, void* self) {
            auto& record = *static_cast<RecordStream*>(self);
            pa_operation_unref(std::exchange(record.accounting_, nullptr));
            const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
            if (!timing || timing->read_index_corrupt || timing->write_index_corrupt)
                return;
            const auto queued = std::max<std::int64_t>(timing->write_index - timing->read_index, 0);
            // When the server answered, by how long ago its clock says that was.
            const auto answered = systemClock()->now() - std::chrono::microseconds(pa_timeval_age(&timing->timestamp));
            const auto coming = record.framesComing(*timing);
            record.loss_.account(queued / static_cast<std::int64_t>(record.frameBytes()) + coming, record.accountAsked_,
                                 answered, coming);
        },
        this);
}

// What the server has heard and not yet put into the stream, beyond the source's own latency: the audio that a server
// which was itself held up has still to hand from the device's thread to the stream's, which its indices do not count.
// Of a microphone only: what the latency of a monitor or of a playback holds depends on its output.
std::int64_t RecordStream::framesComing(const pa_timing_info& timing) const {
    if (!isMicrophone_)
        return 0;
    const auto beyond = timing.source_usec > timing.configured_source_usec
                            ? timing.source_usec - timing.configured_source_usec
                            : pa_usec_t{0};
    return static_cast<std::int64_t>(beyond * static_cast<pa_usec_t>(format_.sampleRate) / PA_USEC_PER_SEC);
}

std::size_t RecordStream::capacity() const {
    return capacitySeconds * static_cast<std::size_t>(format_.sampleRate) * frameBytes();
}

std::size_t RecordStream::unreadBytes(const SoundServer::Lock&) const {
    return takenBytes() + (pa_stream_get_state(stream_) == PA_STREAM_READY ? pa_stream_readable_size(stream_) : 0);
}

// Only a stream that goes on can still tell a gap.
std::size_t RecordStream::readableBytes(const SoundServer::Lock&) const {
    if (!wait_ || pa_stream_get_state(stream_) != PA_STREAM_READY ||
        systemClock()->now() - wait_->since >= catchUpLimit)
        return unread_.readableBytes();
    const auto firstUnread = loss_.receivedFrames() - static_cast<std::int64_t>(takenBytes() / frameBytes());
    return std::min(unread_.readableBytes(),
                    static_cast<std::size_t>(std::max<std::int64_t>(wait_->from - firstUnread, 0)) * frameBytes());
}

std::int64_t RecordStream::readableFrames() const {
    const SoundServer::Lock lock(*server_);
    return static_cast<std::int64_t>(readableBytes(lock) / frameBytes());
}

void RecordStream::stopWaiting() {
    const SoundServer::Lock lock(*server_);
    wait_.reset();
}

std::int64_t RecordStream::unreadFrames() const {
    const SoundServer::Lock lock(*server_);
    return static_cast<std::int64_t>(unreadBytes(lock) / frameBytes());
}

bool RecordStream::isNearlyFull() const {
    const SoundServer::Lock lock(*server_);
    return unreadBytes(lock) - unread_.silenceBytes() > capacity() / 10 * 9;
}

std::int64_t RecordStream::lostFrames() const {
    const SoundServer::Lock lock(*server_);
    return loss_.lostFrames();
}

std::int64_t RecordStream::pausedFrames() const {
    const SoundServer::Lock lock(*server_);
    return loss_.pausedFrames();
}

std::optional<Instant> RecordStream::heardSince() const {
    const SoundServer::Lock lock(*server_);
    return loss_.heardSince();
}

std::optional<Instant> RecordStream::heardUntil() const {
    const SoundServer::Lock lock(*server_);
    return loss_.heardUntil();
}

std::optional<SoundServer::HoldUp> RecordStream::holdUpBetween(Instant from, Instant to) const {
    const SoundServer::Lock lock(*server_);
    return server_->holdUpBetween(lock, from, to);
}

void RecordStream::takeArrived() {
    const SoundServer::Lock lock(*server_);
    receive(std::numeric_limits<std::size_t>::max());
}

RecordStream::Block RecordStream::read(std::int64_t maximumFrames) {
    const SoundServer::Lock lock(*server_);
    receive(static_cast<std::size_t>(maximumFrames) * frameBytes());
    const auto frames = std::min(static_cast<std::size_t>(maximumFrames), readableBytes(lock) / frameBytes());
    Block block{std::vector<float>(frames * static_cast<std::size_t>(format_.channels)), arrival_};
    unread_.read(std::as_writable_bytes(std::span(block.samples)));
    block.following = static_cast<std::int64_t>(unreadBytes(lock) / frameBytes());
    block.lag = arrivalLags_.empty() ? 0 : arrivalLags_.back().frames;
    return block;
}

} // namespace orvane
