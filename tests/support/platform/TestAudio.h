#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// Audio in memory, interleaved. The measurements look at the first channel.
struct Sound {
    AudioFormat format{48000, 1};
    std::vector<float> samples;

    std::int64_t frames() const { return std::ssize(samples) / format.channels; }
    double seconds() const { return static_cast<double>(frames()) / format.sampleRate; }

    Sound channel(int index) const;
    // The part between two times, cut to what there is.
    Sound slice(double fromSeconds, double toSeconds) const;
    // Without the near silence at both ends.
    Sound trimmed() const;
    // This sound, then `next`.
    Sound operator+(const Sound& next) const;

    float peak() const;
    // Where the sound is loudest: the frame of a click.
    std::int64_t peakFrame() const;
    // The amplitude of the tone of `frequency` in the sound.
    double amplitudeAt(double frequency) const;
    // The frequency of a single tone, from its periods. Pauses in it do not count.
    double pitch() const;
    // For how long a tone of `frequency` is heard, to 10 ms. Pauses in it do not count.
    double secondsOf(double frequency) const;
    // From the first to the last time at which a tone of `frequency` is heard, to 10 ms; nothing when it never is.
    std::optional<std::pair<double, double>> spanOf(double frequency) const;
    // Each stretch from the first to the last time at which a tone of `frequency` is heard, in order: a stretch ends
    // where the tone is not heard for longer than `pause`.
    std::vector<std::pair<double, double>> spansOf(double frequency, double pause) const;
};

Sound silence(double seconds, AudioFormat format = {48000, 1});
Sound tone(double frequency, double seconds, AudioFormat format = {48000, 1}, float amplitude = 0.5f);
// `frames` frames of silence with a click on each of `clickFrames`. A click's peak survives lossy encoding.
Sound clicks(std::int64_t frames, const std::vector<std::int64_t>& clickFrames, AudioFormat format = {48000, 1});

// Writes with our own writer, replacing any file at `path`, and returns `path`.
Path writeSound(const Path& path, const Sound& sound, AudioEncoding encoding = AudioEncoding::wavPcm16);
// Writes with the ffmpeg program, as another application might: the extension and `options` choose the form.
Path encodeSound(const Path& path, const Sound& sound, const std::vector<std::string>& options = {});
Sound readSound(const Path& path);
// A WAV file of a tenth of a second followed by `zeros` bytes, which FFmpeg searches eight bytes at a time for more
// chunks: a small file that takes long to open, like one whose sizes wrapped. Sparse until it is copied.
Path writeLongWindedWav(const Path& path, std::int64_t zeros);
// As writers to a pipe leave `sound` in `folder`, without the sizes that they cannot go back to give it: FFmpeg's WAV
// (ffmpeg.wav), and sox's WAV and AIFF (sox.wav, sox.aiff), whose sizes are of a length that they never reach.
std::vector<Path> writePiped(const Path& folder, const Sound& sound);
// Gives `file` the time of a write an hour ago, as a writer that finished long since leaves it.
const Path& finishedLongAgo(const Path& file);
// Writes 4 KB of junk a third into the file, which for a tone of some seconds lies between good packets.
Path damageMiddle(const Path& path);
// Sets a 32-bit field of the first box of type `box` in an MP4 file, `offset` bytes after the type.
Path setMp4Field(const Path& path, std::string_view box, std::size_t offset, std::uint32_t value);

// A kind of file that people import, for encodeSound().
struct SoundFileKind {
    std::string name;
    AudioContainer container;
    std::vector<std::string> options;
    // Whether the file tells its encoder's priming and padding from the audio.
    bool keepsLength = true;
};

const std::vector<SoundFileKind>& soundFileKinds();

} // namespace orvane::test
