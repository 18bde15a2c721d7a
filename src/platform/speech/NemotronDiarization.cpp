/*
 * Wraps a speaker diarization library behind a C interface, loading it with dlopen and finding
 * each function by name. Opening makes a diarizer and one stream on it; samples are then pushed,
 * the stream finished and the segments copied out in the caller's layout. One handle carries the
 * library, both objects and the function pointers, and closing it undoes whatever part of that was
 * reached.
 */
#include "platform/speech/NemotronDiarization.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Bounds the scratch buffer: at 24 bytes each, 20,000 segments take 480,000 bytes.
constexpr std::size_t mostSegments = 20'000;
constexpr int expectedSpeakers = 8;
constexpr std::int32_t failed = -1;

// What the library takes when a diarizer is made.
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
// The library reads this memory by offset, so a changed layout has to stop the build: five fields
// of 8 bytes, two of 4 and one of 8 make 56.
static_assert(sizeof(Config) == 56 && offsetof(Config, variant) == 24 && offsetof(Config, device) == 40 &&
              offsetof(Config, chunkMilliseconds) == 44);

// A segment as the library writes it.
struct LibrarySegment {
    double start;
    double end;
    std::int32_t speaker;
    std::int32_t unused;
};
static_assert(sizeof(LibrarySegment) == 24);

// Structures travel as untyped pointers, as the library declares them in its own terms.
using Create = int (*)(const void*, void**);
using Destroy = void (*)(void*);
using Speakers = int (*)(void*);
using Open = int (*)(void*, void**);
using Push = int (*)(void*, const float*, std::size_t, int);
using Finish = int (*)(void*);
using CloseStream = void (*)(void*);
using Segments = int (*)(void*, int, void*, std::size_t, std::size_t*);

// The pointer's type is taken on trust, since dlsym knows only the name: the aliases above must
// match the library's own signatures.
template <class Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

extern "C" {

struct orvane_diar {
    void* library;
    void* diarizer;
    void* stream;
    Create create;
    Destroy destroy;
    Speakers speakers;
    Open open;
    Push push;
    Finish finish;
    CloseStream closeStream;
    Segments segments;
};

orvane_diar* orvane_diar_open(const char* library_path, const char* model_path) {
    if (!library_path || !model_path)
        return nullptr;
    // Zeroed memory makes every pointer null, which is how closing tells what a failed opening had
    // reached.
    auto* handle = static_cast<orvane_diar*>(std::calloc(1, sizeof(orvane_diar)));
    if (!handle)
        return nullptr;
    // RTLD_NOW makes undefined functions fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols from libraries loaded afterwards.
    handle->library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
    const bool resolved = handle->library && resolve(handle->library, "nemo_speech_diar_create", handle->create) &&
                          resolve(handle->library, "nemo_speech_diar_destroy", handle->destroy) &&
                          resolve(handle->library, "nemo_speech_diar_num_speakers", handle->speakers) &&
                          resolve(handle->library, "nemo_speech_diar_stream_open", handle->open) &&
                          resolve(handle->library, "nemo_speech_diar_stream_push_f32", handle->push) &&
                          resolve(handle->library, "nemo_speech_diar_stream_finish", handle->finish) &&
                          resolve(handle->library, "nemo_speech_diar_stream_close", handle->closeStream) &&
                          resolve(handle->library, "nemo_speech_diar_segments", handle->segments);
    if (!resolved) {
        orvane_diar_close(handle);
        return nullptr;
    }
    const Config config{sizeof(Config), model_path, 0, "v3-offline", 0, -1, 80, 0};
    // The order matters: the speakers are counted and the stream opened only once there is a
    // diarizer. A status of 0 with a null object also counts as failure.
    if (handle->create(&config, &handle->diarizer) != 0 || !handle->diarizer ||
        handle->speakers(handle->diarizer) != expectedSpeakers ||
        handle->open(handle->diarizer, &handle->stream) != 0 || !handle->stream) {
        orvane_diar_close(handle);
        return nullptr;
    }
    return handle;
}

std::int32_t orvane_diar_push(orvane_diar* handle, const float* samples, std::size_t count) {
    if (!handle || !handle->stream)
        return failed;
    return handle->push(handle->stream, samples, count, 16'000);
}

std::int32_t orvane_diar_finish(orvane_diar* handle) {
    if (!handle || !handle->stream)
        return failed;
    return handle->finish(handle->stream);
}

std::int32_t orvane_diar_segments(orvane_diar* handle, orvane_diar_segment* out, std::size_t capacity,
                                  std::size_t* count) {
    if (!handle || capacity > mostSegments || !count || !handle->stream)
        return failed;
    if (!out)
        return handle->segments(handle->stream, 0, nullptr, 0, count);
    // At least one element, because an empty vector's data() may be null, and a null buffer is
    // what the counting call above passes. The library is still told the real capacity.
    std::vector<LibrarySegment> scratch(std::max<std::size_t>(capacity, 1));
    const int status = handle->segments(handle->stream, 0, scratch.data(), capacity, count);
    // Checked before the status, so that a count larger than the buffer gives -1 whatever the
    // library returned, and the copy below stays within both buffers. The count itself is left as
    // the library set it.
    if (*count > capacity)
        return failed;
    if (status != 0)
        return status;
    for (std::size_t index = 0; index < *count; ++index)
        out[index] = {scratch[index].start, scratch[index].end, scratch[index].speaker};
    return 0;
}

void orvane_diar_close(orvane_diar* handle) {
    if (!handle)
        return;
    // The stream goes before the diarizer it was opened on, and the library last, since both
    // closing functions are code inside it. The handle is freed too and must not be used again.
    if (handle->stream && handle->closeStream)
        handle->closeStream(handle->stream);
    if (handle->diarizer && handle->destroy)
        handle->destroy(handle->diarizer);
    if (handle->library)
        dlclose(handle->library);
    std::free(handle);
}
}
