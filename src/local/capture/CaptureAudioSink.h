#pragma once

#include "core/capture/CaptureEvidence.h"
#include "core/capture/CaptureStorage.h"
#include "platform/audio/AudioWriter.h"
#include "platform/audio/Resampler.h"

#include <stop_token>

namespace orvane {

// Writes captured audio into a file that the caller has created, through its descriptor alone.
// Fails with CaptureStorageError::encoding. Dropped without finish(), it leaves the file incomplete. Not thread-safe.
class CaptureAudioSink {
public:
    enum class Mode {
        // A chunk: CAF that holds the samples as they are.
        uncompressed,
        // A saved track: M4A with AAC at 48 kHz, of one or two channels.
        compressed,
    };

    // `file` must be empty, and open for reading and writing.
    CaptureAudioSink(FileDescriptor file, CaptureFormat format, Mode mode);

    // Appends whole interleaved frames.
    void write(std::span<const float> samples);
    // Appends a chunk file. It must hold `frames` finite frames of the sink's format; corruptJournal otherwise.
    void encodeChunk(const FileDescriptor& chunk, std::int64_t frames, const std::stop_token& stop = {});
    // Completes the file and returns when it is on the disk. Another call only syncs it again.
    void finish();
    // Completes the file without waiting for the disk; finish() then only syncs it.
    void complete();
    // Until finish() has been called, whether or not it worked.
    bool takesAudio() const { return writer_ != nullptr; }
    // Whether a completion or a flush of the file failed. A flush that works after one that failed says nothing of
    // what reached the disk, since the system may have dropped what it could not write.
    bool isDoubtful() const { return doubtful_; }

    const FileDescriptor& file() const { return file_; }
    std::int64_t frames() const { return frames_; }
    // Both are present only for a compressed file that is finished and holds audio.
    const std::optional<CaptureEncodingEvidence>& encodingEvidence() const { return evidence_; }
    // `metadata` is as read back from the file; nothing when the evidence does not fit it.
    std::optional<CaptureAssetEvidence> assetEvidence(const Uuid& recordingID, const AudioMetadata& metadata) const;

private:
    CaptureEncodingEvidence describeEncoding(const AudioWriter& writer) const;

    FileDescriptor file_;
    CaptureFormat format_;
    Mode mode_;
    std::unique_ptr<AudioWriter> writer_;
    std::optional<Resampler> resampler_;
    std::vector<float> resampled_;
    std::int64_t frames_ = 0;
    std::optional<CaptureEncodingEvidence> evidence_;
    std::optional<std::string> fingerprint_;
    bool doubtful_ = false;
};

} // namespace orvane
