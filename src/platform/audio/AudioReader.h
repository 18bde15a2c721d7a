#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace orvane {

// The one way to decode an audio file. It reads only the file it is given, whatever that file refers to.
//
// frameCount() is exactly the number of frames that read() yields. The library stores it and compares it for as
// long as a recording exists, so the rule behind it must never change. A file with no frames is invalid;
// one that was cut short has the frames that are left.
//
// Fails with Error<AudioError>, or std::system_error when the file cannot be read. Not thread-safe.
class AudioReader {
public:
    // Keeps a duplicate of `file` and leaves its position alone. Some formats are scanned to be measured, which
    // `stop` cancels, also in the middle of a read of the file.
    explicit AudioReader(const FileDescriptor& file, const std::stop_token& stop = {});
    AudioReader(AudioReader&&) noexcept;
    AudioReader& operator=(AudioReader&&) noexcept;
    ~AudioReader();

    AudioFormat format() const;
    AudioContainer container() const;
    // Which of our own forms the file has, if any. FLAC deeper than 16 bits counts as flac24, whatever its depth.
    std::optional<AudioEncoding> encoding() const;
    // The bits of each sample where the file holds integers, as PCM and lossless codecs do; none where its codec
    // gives floating point, as float PCM and lossy codecs do. A sample of 24 bits or fewer reads back exactly.
    std::optional<int> integerBits() const;
    // Whether its codec keeps every sample, as PCM and FLAC do, and lossy codecs do not.
    bool isLossless() const;
    std::int64_t frameCount() const;
    std::int64_t position() const;

    // Fills `samples` with whole frames and returns how many frames; fewer only at the end. `stop` cancels the call,
    // and leaves the reader of no further use.
    std::size_t read(std::span<float> samples, const std::stop_token& stop = {});
    // The next read starts exactly at `frame`, which may be frameCount().
    void seek(std::int64_t frame);

    // Reads every frame from the start, as a file from elsewhere is read before it is kept, and calls `progress` with
    // the frames read so far. Fails with AudioError::invalidAudio unless all of the file comes out as it is counted:
    // where damage is followed by more audio, packets are missing between others, a sample is not finite, or more
    // frames decode than frameCount() and an encoder's priming and padding. Damage where a file was cut short is its
    // end, as for read().
    void readWhole(const std::stop_token& stop = {}, const std::function<void(std::int64_t)>& progress = {});
    // After readWhole(): whether the file ends before the length that its header declares, or in damage.
    bool cutShort() const;
    // Whether the file declares no length, as a writer to a pipe leaves a WAV, AIFF or FLAC file, and a writer leaves a
    // CAF or FLAC file until it has finished: its audio runs to the end of the file, wherever that is when it is read.
    bool runsToTheEnd() const;

private:
    class Stream;
    std::unique_ptr<Stream> stream_;
};

// Whether `file` is an MP4 file that its writer has not finished: it holds no index of its samples yet, which writers
// add at the end, and its last box runs to the end of the file or past it, as the media data does while it is
// written. Such a file cannot be read until it is finished.
bool isUnfinishedMp4(const FileDescriptor& file);

// The extension that files of the form of `file` go by ("ogg", "opus", "m4a", "aiff"...), found from its container
// and the codec of its audio as a reader finds them, without decoding any of it. Fails as AudioReader does.
std::string_view audioFileExtension(const FileDescriptor& file, const std::stop_token& stop = {});

} // namespace orvane
