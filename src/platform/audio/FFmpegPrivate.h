#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/files/FileDescriptor.h"

#include <exception>
#include <memory>
#include <new>
#include <stop_token>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace orvane::ffmpeg {

template <auto release>
struct Releaser {
    template <class T>
    void operator()(T* object) const {
        release(&object);
    }
};

template <class T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

using CodecContext = Owned<AVCodecContext, avcodec_free_context>;
using Frame = Owned<AVFrame, av_frame_free>;
using Packet = Owned<AVPacket, av_packet_free>;
using Converter = Owned<SwrContext, swr_free>;

template <class T>
T* allocated(T* object) {
    if (!object)
        throw std::bad_alloc();
    return object;
}

// Call before anything else of FFmpeg's: it would report every oddity of a file on standard error.
void silenceLog();

// Throws `code`, with FFmpeg's own words for the log, when `status` is an error.
int check(int status, AudioError code);

AVChannelLayout defaultLayout(int channels);

Converter makeConverter(AudioFormat from, AVSampleFormat fromSamples, AudioFormat to, AVSampleFormat toSamples);

// Lets FFmpeg read or write one open file, at a position of its own.
class FileIo {
public:
    enum class Mode { read, write };

    // `file` must outlive the object.
    FileIo(const FileDescriptor& file, Mode mode);
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;
    ~FileIo();

    AVIOContext* context() const { return context_; }

    // FFmpeg often takes a failed read for the end of the file, so ask after every call that may have used the file.
    void throwIfFailed() const;
    // Like ffmpeg::check(), but a failure of the file itself comes first.
    int check(int status, AudioError code) const;
    // From now on each access to the file fails with Cancelled once `stop` is requested. FFmpeg may spend long on a
    // single call, scanning a damaged file, so a stop token looked at only between calls would come too late.
    void setStop(std::stop_token stop) { stop_ = std::move(stop); }

private:
    static int read(void* self, std::uint8_t* buffer, int size);
    static int write(void* self, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* self, std::int64_t offset, int whence);

    template <class Access>
    static auto guarded(void* self, Access access) noexcept;

    const FileDescriptor& file_;
    std::int64_t offset_ = 0;
    std::exception_ptr failure_;
    std::stop_token stop_;
    AVIOContext* context_ = nullptr;
};

} // namespace orvane::ffmpeg
