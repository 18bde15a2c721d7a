/*
 * Keeps arrived audio in one byte buffer and the silences as a list of places and lengths, so a
 * long silence costs no memory for its bytes. Places are indexes into the buffer, sorted and not
 * before the read position; one past the buffer's end waits for append() to reach it. Reading
 * takes audio and silence alternately in that order.
 */
#include "platform/sound/UnreadAudio.h"

#include <algorithm>

namespace orvane {

void UnreadAudio::append(std::span<const std::byte> audio, std::size_t bytes) {
    if (audio.empty())
        audio_.resize(audio_.size() + bytes);
    else
        audio_.insert(audio_.end(), audio.begin(), audio.end());
}

// Walks audio and silence in turn, using up the offset. With 40 bytes unread before a silence of
// 20, an offset of 70 leaves 30 after the audio and 10 after the silence, so the new one goes 10
// bytes of audio further on.
void UnreadAudio::placeSilence(std::size_t offset, std::size_t bytes) {
    auto at = readFrom_;
    for (auto silence = silences_.begin(); silence != silences_.end(); ++silence) {
        const auto audio = silence->before - at;
        if (offset <= audio) {
            silences_.insert(silence, {at + offset, bytes});
            return;
        }
        offset -= audio;
        at = silence->before;
        if (offset <= silence->bytes) {
            silence->bytes += bytes;
            return;
        }
        offset -= silence->bytes;
    }
    silences_.push_back({at + offset, bytes});
}

std::size_t UnreadAudio::silenceBytes() const {
    std::size_t bytes = 0;
    for (const auto& silence : silences_)
        bytes += silence.bytes;
    return bytes;
}

std::size_t UnreadAudio::readableBytes() const {
    auto readable = audioBytes();
    for (const auto& silence : silences_) {
        // A silence exactly at the end of the arrived audio can still be read; one beyond it
        // blocks all that follows.
        if (silence.before > audio_.size())
            break;
        readable += silence.bytes;
    }
    return readable;
}

void UnreadAudio::read(std::span<std::byte> into) {
    for (std::size_t done = 0; done < into.size();) {
        if (!silences_.empty() && silences_.front().before == readFrom_) {
            auto& silence = silences_.front();
            const auto length = std::min(silence.bytes, into.size() - done);
            std::fill_n(into.begin() + static_cast<std::ptrdiff_t>(done), length, std::byte{});
            done += length;
            if ((silence.bytes -= length) == 0)
                silences_.pop_front();
            continue;
        }
        const auto until = silences_.empty() ? audio_.size() : std::min(silences_.front().before, audio_.size());
        const auto length = std::min(until - readFrom_, into.size() - done);
        // The next silence waits for audio still to come, or nothing is left; without this the
        // loop would not end.
        if (length == 0)
            break;
        const auto first = audio_.begin() + static_cast<std::ptrdiff_t>(readFrom_);
        std::copy(first, first + static_cast<std::ptrdiff_t>(length), into.begin() + static_cast<std::ptrdiff_t>(done));
        readFrom_ += length;
        done += length;
    }
    // What was read is forgotten now and then, not at every read, which would move all that waits.
    if (readFrom_ == audio_.size() || readFrom_ > audio_.size() / 2) {
        audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(readFrom_));
        // Places count from the buffer's start, so they move down with the erased bytes.
        for (auto& silence : silences_)
            silence.before -= readFrom_;
        readFrom_ = 0;
    }
}

} // namespace orvane
