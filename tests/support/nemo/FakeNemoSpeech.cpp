// A stand-in for the NeMo speech library with its diarization interface, for tests. Each quarter second that is not
// silent is speaker 1 when its pitch is below 700 Hz and speaker 2 above. Set ORVANE_FAKE_NEMO_SPEAKERS to report
// another number of speakers, and ORVANE_FAKE_NEMO_EXTRA to "START END SPEAKER" to add a segment.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The caller's memory is read through this layout, so the order and widths of the fields must
// match what it fills in. They come to 56 bytes where pointers take 8, and a caller with another
// size is turned away at creation.
struct Config {
    std::uint64_t size;
    const char* model;
    std::uint64_t reserved1;
    const char* variant;
    std::uint64_t reserved2;
    std::int32_t device;
    std::int32_t chunkMilliseconds;
    std::uint64_t reserved3;
};

// Copied as it stands into the caller's array, 24 bytes a piece. The times are seconds from the
// start of the stream.
struct Segment {
    double start;
    double end;
    std::int32_t speaker;
    std::int32_t unused;
};

struct Stream {
    std::vector<float> samples;
    std::vector<Segment> segments;
    bool finished = false;
};

constexpr int rate = 16'000;
constexpr std::size_t block = rate / 4;

// Cuts the samples into blocks of 4000, a quarter second, and gives each block that is loud enough
// to one speaker. The last block may be shorter, so the loudness and the pitch are worked out from
// its real length.
std::vector<Segment> diarize(const std::vector<float>& samples) {
    std::vector<Segment> segments;
    for (std::size_t start = 0; start < samples.size(); start += block) {
        const std::size_t end = std::min(samples.size(), start + block);
        double energy = 0;
        int crossings = 0;
        for (std::size_t index = start; index < end; ++index) {
            energy += samples[index] * samples[index];
            // The first sample of a block is not compared with the one before it, which belongs to
            // another block.
            crossings += index > start && (samples[index] >= 0) != (samples[index - 1] >= 0);
        }
        // A quiet block adds no segment and leaves a gap, so the same speaker before and after it
        // gets two segments.
        if (std::sqrt(energy / static_cast<double>(end - start)) < 0.01)
            continue;
        // A wave crosses zero twice in each period. A 440 Hz tone crosses about 220 times in a
        // full block, and 220 / 2 / 0.25 s gives 440, which is speaker 1.
        const double pitch = crossings / 2.0 / (static_cast<double>(end - start) / rate);
        const int speaker = pitch < 700 ? 1 : 2;
        const double from = static_cast<double>(start) / rate;
        const double to = static_cast<double>(end) / rate;
        // Comparing the times exactly works here: the end of one block and the start of the next
        // are the same whole number divided by the same rate.
        if (!segments.empty() && segments.back().speaker == speaker && segments.back().end == from)
            segments.back().end = to;
        else
            segments.push_back({from, to, speaker, 0});
    }
    // The added segment goes last, whatever its times, and is not merged with its neighbour. Text
    // that does not give all three numbers adds nothing.
    if (const char* extra = std::getenv("ORVANE_FAKE_NEMO_EXTRA")) {
        Segment segment{};
        if (std::sscanf(extra, "%lf %lf %d", &segment.start, &segment.end, &segment.speaker) == 3)
            segments.push_back(segment);
    }
    return segments;
}

} // namespace

extern "C" {

// Gives 1 for a configuration other than the one expected and 2 for a model that cannot be opened.
// The handle is set only when the result is 0.
int nemo_speech_diar_create(const void* untyped, void** diarizer) {
    const auto* config = static_cast<const Config*>(untyped);
    if (!config || config->size != sizeof(Config) || !config->model || !config->variant ||
        std::strcmp(config->variant, "v3-offline") != 0 || config->device != -1 || config->chunkMilliseconds != 80)
        return 1;
    // The model is opened just to see that it can be; nothing is read from it.
    std::FILE* model = std::fopen(config->model, "rb");
    if (!model)
        return 2;
    std::fclose(model);
    *diarizer = std::malloc(1);
    return 0;
}

void nemo_speech_diar_destroy(void* diarizer) {
    std::free(diarizer);
}

int nemo_speech_diar_num_speakers(void*) {
    const char* count = std::getenv("ORVANE_FAKE_NEMO_SPEAKERS");
    return count ? std::atoi(count) : 8;
}

int nemo_speech_diar_stream_open(void*, void** stream) {
    *stream = new Stream;
    return 0;
}

// Samples at another rate, or after the finish, are refused and leave the stream as it was.
int nemo_speech_diar_stream_push_f32(void* stream, const float* samples, std::size_t count, int sampleRate) {
    auto* open = static_cast<Stream*>(stream);
    if (sampleRate != rate || open->finished)
        return 1;
    open->samples.insert(open->samples.end(), samples, samples + count);
    return 0;
}

// The segments are worked out here, over all the samples at once; a stream that is not finished
// reports none.
int nemo_speech_diar_stream_finish(void* stream) {
    auto* open = static_cast<Stream*>(stream);
    open->segments = diarize(open->samples);
    open->finished = true;
    return 0;
}

void nemo_speech_diar_stream_close(void* stream) {
    delete static_cast<Stream*>(stream);
}

#ifndef FAKE_NEMO_WITHOUT_SEGMENTS
// The count is that of all segments, even when fewer fit. A caller can so pass a null array first
// to learn the size, and then call again with room for them.
int nemo_speech_diar_segments(void* stream, int, void* untyped, std::size_t capacity, std::size_t* count) {
    auto* out = static_cast<Segment*>(untyped);
    const auto& segments = static_cast<Stream*>(stream)->segments;
    *count = segments.size();
    for (std::size_t index = 0; out && index < segments.size() && index < capacity; ++index)
        out[index] = segments[index];
    return 0;
}
#endif
}
