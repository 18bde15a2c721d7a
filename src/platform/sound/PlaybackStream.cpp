/*
 * Streams float samples to the default output through libpulse and estimates how many of them have
 * been heard. The constructor blocks until the stream is ready; after that the write callback
 * signals room through `onChange_`, and the owner answers with hasRoom() and write(). The public
 * methods take the server's lock before they touch the stream or the counters. An end is awaited
 * by a drain, whose completion sets `playedOut_`, and discard() takes both back along with the
 * queued audio.
 */
#include "platform/sound/PlaybackStream.h"

#include "base/Error.h"
#include "base/ScopeExit.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace orvane {

namespace {

// The server holds enough to outlast a busy machine, and the device so little that a seek is heard at once.
constexpr pa_usec_t serverBuffer = 500 * PA_USEC_PER_MSEC;
// Also the size of each request for more, and half of what must be queued before playing starts:
// 80 ms.
constexpr pa_usec_t deviceBuffer = 40 * PA_USEC_PER_MSEC;

// Asks for a new report without waiting for it; the unref gives up only this reference, and the
// request still runs.
void refreshTiming(pa_stream* stream) {
    if (auto* operation = pa_stream_update_timing_info(stream, nullptr, nullptr))
        pa_operation_unref(operation);
}

} // namespace

// A constructor that throws runs no destructor, so `undo` releases a half-connected stream. It is
// declared after the lock, and so runs while the lock is still held. `onChange` may be called
// before this returns, as the stream changes state while connecting.
PlaybackStream::PlaybackStream(std::shared_ptr<SoundServer> server, AudioFormat format, std::function<void()> onChange)
    : server_(std::move(server)), format_(format), onChange_(std::move(onChange)) {
    const SoundServer::Lock lock(*server_);
    ScopeExit undo([this] { disconnect(); });
    connect(lock);
    undo.dismiss();
}

PlaybackStream::~PlaybackStream() {
    const SoundServer::Lock lock(*server_);
    disconnect();
}

void PlaybackStream::connect(const SoundServer::Lock& lock) {
    // Must precede the narrowing below, where 256 channels would become 0.
    require(format_.channels > 0 && format_.channels <= int{PA_CHANNELS_MAX}, SoundError::refused);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channels)};
    pa_channel_map channels;
    pa_channel_map_init_extend(&channels, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    stream_ = pa_stream_new(server_->context(), "播放", &spec, &channels);
    if (!stream_)
        server_->throwLastError(lock);

    pa_stream_set_state_callback(
        stream_,
        [](pa_stream*, void* self) {
            static_cast<PlaybackStream*>(self)->server_->wake();
            static_cast<PlaybackStream*>(self)->onChange_();
        },
        this);
    pa_stream_set_write_callback(
        stream_,
        [](pa_stream* stream, std::size_t, void* self) {
            refreshTiming(stream);
            static_cast<PlaybackStream*>(self)->onChange_();
        },
        this);

    const auto bytes = [&](pa_usec_t time) { return static_cast<std::uint32_t>(pa_usec_to_bytes(time, &spec)); };
    const pa_buffer_attr buffers{.maxlength = UINT32_MAX,
                                 .tlength = bytes(serverBuffer),
                                 .prebuf = bytes(2 * deviceBuffer),
                                 .minreq = bytes(deviceBuffer),
                                 .fragsize = UINT32_MAX};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &buffers, flags, nullptr, nullptr) < 0)
        server_->throwLastError(lock);
    // Leaving the creating state may also mean failure, which requireReady() then throws.
    server_->waitUntil(lock, [this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
    requireReady(lock);
}

void PlaybackStream::disconnect() {
    if (!stream_)
        return;
    withdrawFinish();
    // The callbacks go first, as disconnecting changes the state and would call into an object
    // being destroyed.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void PlaybackStream::requireReady(const SoundServer::Lock& lock) const {
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        server_->throwLastError(lock);
}

bool PlaybackStream::hasRoom() const {
    const SoundServer::Lock lock(*server_);
    requireReady(lock);
    return pa_stream_writable_size(stream_) > 0;
}

void PlaybackStream::write(std::span<const float> samples) {
    if (samples.empty())
        return;
    const SoundServer::Lock lock(*server_);
    // With no free callback given, libpulse copies the samples, so the caller may reuse them at
    // once.
    if (pa_stream_write(stream_, samples.data(), samples.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        server_->throwLastError(lock);
    framesWritten_ += std::ssize(samples) / format_.channels;
}

void PlaybackStream::finish() {
    const SoundServer::Lock lock(*server_);
    withdrawFinish();
    drain_ = pa_stream_drain(
        stream_,
        [](pa_stream*, int, void* self) {
            static_cast<PlaybackStream*>(self)->playedOut_ = true;
            static_cast<PlaybackStream*>(self)->onChange_();
        },
        this);
    if (!drain_)
        server_->throwLastError(lock);
}

bool PlaybackStream::hasPlayedOut() const {
    const SoundServer::Lock lock(*server_);
    requireReady(lock);
    return playedOut_;
}

void PlaybackStream::withdrawFinish() {
    // Cancelling keeps a late completion from setting `playedOut_` for audio that was since
    // dropped or followed by more.
    if (auto* drain = std::exchange(drain_, nullptr)) {
        pa_operation_cancel(drain);
        pa_operation_unref(drain);
    }
    playedOut_ = false;
}

void PlaybackStream::discard() {
    const SoundServer::Lock lock(*server_);
    withdrawFinish();
    // Both restart together, as framesHeard() clamps between them and needs heard to be no more
    // than written.
    framesWritten_ = framesHeard_ = 0;
    server_->complete(lock, pa_stream_flush(stream_, nullptr, nullptr));
}

// libpulse's own interpolation runs on through a flush, so this works from the server's last report.
std::int64_t PlaybackStream::framesHeard() {
    const SoundServer::Lock lock(*server_);
    const auto* timing = pa_stream_get_timing_info(stream_);
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt)
        return framesHeard_;

    const auto frameSize = static_cast<std::int64_t>(sizeof(float)) * format_.channels;
    const auto queued = (timing->write_index - timing->read_index) / frameSize;
    // The device can have played no more than it held when the report was made, plus its next helping.
    const auto age = std::min(pa_timeval_age(&timing->timestamp), timing->sink_usec + deviceBuffer);
    // Negative once the report is older than the device's delay: with 30 ms held, the age stops at
    // 70 ms, giving -40 ms, which offsets frames still counted as queued.
    const auto inDevice = static_cast<std::int64_t>(timing->sink_usec - (timing->playing ? age : 0));
    const auto unheard = queued + inDevice * format_.sampleRate / static_cast<std::int64_t>(PA_USEC_PER_SEC);
    // At 48 kHz, with 48000 written, 19200 queued and 20 ms left in the device, 960 more are
    // unheard, which makes 27840. The lower bound keeps a later, smaller estimate from going back.
    return framesHeard_ = std::clamp(framesWritten_ - unheard, framesHeard_, framesWritten_);
}

} // namespace orvane
