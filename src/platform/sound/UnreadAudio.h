#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace orvane {

// The audio of a stream that has arrived and is not yet read, in bytes, with the silence for what the server dropped
// laid among it. The silence is not held, only where it goes: after a long hold-up it is minutes. Silence may be laid
// beyond the audio that has arrived, after audio that the server told it still holds: it is read only once that audio
// has come, so that what was heard before a loss goes before its silence. Not thread-safe.
class UnreadAudio {
public:
    // Audio that arrived after all before it; an empty `audio` is a hole of `bytes`, silent.
    void append(std::span<const std::byte> audio, std::size_t bytes);
    // Lays `bytes` of silence `offset` bytes into what is unread, counting the silence that is laid already, and
    // beyond what has arrived where the offset reaches further. Silence that falls within silence lengthens it.
    void placeSilence(std::size_t offset, std::size_t bytes);
    // Copies the oldest of what can be read into `into`, which is no longer than readableBytes().
    void read(std::span<std::byte> into);

    // The audio that has arrived and is unread.
    std::size_t audioBytes() const { return audio_.size() - readFrom_; }
    // With all the silence laid, also beyond what has arrived.
    std::size_t unreadBytes() const { return audioBytes() + silenceBytes(); }
    std::size_t silenceBytes() const;
    // What read() can give now: no silence that waits for audio still to arrive, nor anything after it.
    std::size_t readableBytes() const;

private:
    struct Silence {
        // Before the byte of `audio_` at this index, which may not have arrived yet.
        std::size_t before = 0;
        std::size_t bytes = 0;
    };

    std::vector<std::byte> audio_;
    std::size_t readFrom_ = 0;
    // In their order.
    std::deque<Silence> silences_;
};

} // namespace orvane
