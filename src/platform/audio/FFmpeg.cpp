/*
 * Wraps FFmpeg's C interface: status codes become exceptions, contexts get owners, and file access
 * goes through callbacks on a descriptor. An exception inside a callback cannot cross FFmpeg, so
 * FileIo stores it and returns an error code, and the caller's next check() throws the stored one.
 * Each FileIo keeps its own file offset, which reads, writes and seeks share.
 */
#include "base/Error.h"
#include "platform/audio/FFmpegPrivate.h"

#include <array>
#include <mutex>

namespace orvane::ffmpeg {

// The level is global to the process, so it is set once, however many threads call this.
void silenceLog() {
    static std::once_flag once;
    std::call_once(once, av_log_set_level, AV_LOG_QUIET);
}

// Passes results of zero and above through, since some calls return a count or size there.
int check(int status, AudioError code) {
    if (status >= 0)
        return status;
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(status, text.data(), text.size());
    throw Error(code, status, text.data());
}

AVChannelLayout defaultLayout(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

Converter makeConverter(AudioFormat from, AVSampleFormat fromSamples, AudioFormat to, AVSampleFormat toSamples) {
    silenceLog();
    auto fromLayout = defaultLayout(from.channels);
    auto toLayout = defaultLayout(to.channels);
    SwrContext* context = nullptr;
    check(swr_alloc_set_opts2(&context, &toLayout, toSamples, to.sampleRate, &fromLayout, fromSamples, from.sampleRate,
                              0, nullptr),
          AudioError::unsupportedFormat);
    // Owns the context before swr_init(), so a failure there frees it.
    Converter converter(context);
    check(swr_init(context), AudioError::unsupportedFormat);
    return converter;
}

FileIo::FileIo(const FileDescriptor& file, Mode mode) : file_(file) {
    constexpr int bufferSize = 65536;
    silenceLog();
    // av_malloc() asks for alignment, and glibc cannot serve that from the hole which the last buffer left. A recording
    // opens thousands of files, and its heap would grow by a buffer for each.
    auto* buffer = static_cast<std::uint8_t*>(allocated(av_realloc(nullptr, bufferSize)));
    const bool writing = mode == Mode::write;
    // FFmpeg keeps `this` for the callbacks, so the object must stay at its address while the
    // context is in use.
    context_ = avio_alloc_context(buffer, bufferSize, writing, this, writing ? nullptr : read,
                                  writing ? write : nullptr, seek);
    // The destructor does not run when a constructor throws, so the buffer is freed here.
    if (!context_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
}

FileIo::~FileIo() {
    // Freed through the context, because FFmpeg may have replaced the buffer passed at the start,
    // and avio_context_free() does not free it.
    av_freep(&context_->buffer);
    avio_context_free(&context_);
}

void FileIo::throwIfFailed() const {
    // The failure stays stored, so each later check throws it again.
    if (failure_)
        std::rethrow_exception(failure_);
}

int FileIo::check(int status, AudioError code) const {
    // Comes before the status, which may look like success when FFmpeg has not reported the
    // callback's error.
    throwIfFailed();
    return ffmpeg::check(status, code);
}

// No exception may pass through FFmpeg's frames.
template <class Access>
auto FileIo::guarded(void* self, Access access) noexcept {
    auto& io = *static_cast<FileIo*>(self);
    try {
        throwIfCancelled(io.stop_);
        return access(io);
    } catch (...) {
        io.failure_ = std::current_exception();
        // Takes the type that `access` returns, as seek gives 64 bits and the others an int.
        return decltype(access(io)){AVERROR(EIO)};
    }
}

int FileIo::read(void* self, std::uint8_t* buffer, int size) {
    return guarded(self, [=](FileIo& io) {
        const auto count = static_cast<int>(
            io.file_.readAt({reinterpret_cast<char*>(buffer), static_cast<std::size_t>(size)}, io.offset_));
        io.offset_ += count;
        // FFmpeg expects AVERROR_EOF at the end of the file, not a count of 0.
        return count > 0 ? count : AVERROR_EOF;
    });
}

int FileIo::write(void* self, std::uint8_t* buffer, int size) {
    return guarded(self, [=](FileIo& io) {
        io.file_.writeAt({reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size)}, io.offset_);
        io.offset_ += size;
        return size;
    });
}

std::int64_t FileIo::seek(void* self, std::int64_t offset, int whence) {
    return guarded(self, [=](FileIo& io) -> std::int64_t {
        // A damaged header may point anywhere; a read near the top of the range would fail as if the disk had.
        constexpr std::int64_t farthest = INT64_MAX / 2;
        // A query for the size, which leaves the offset where it is.
        if (whence == AVSEEK_SIZE)
            return io.file_.size();
        // avio_seek() turns relative positions into absolute ones before it calls this. A refusal
        // is a plain status and is not stored as a failure.
        if (whence != SEEK_SET || offset < 0 || offset > farthest)
            return AVERROR(EINVAL);
        // Only the offset changes, so a seek past the end succeeds.
        return io.offset_ = offset;
    });
}

} // namespace orvane::ffmpeg
