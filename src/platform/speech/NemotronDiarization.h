#pragma once

#include <cstddef>
#include <cstdint>

// A thin layer over the NeMo speech library, which is loaded at run time from the path given and never linked.
// Every call accepts a null handle; statuses are 0 on success.
extern "C" {

struct orvane_diar_segment {
    double start;
    double end;
    std::int32_t speaker;
};

struct orvane_diar;

// Null on any failure, also when the library's model does not report exactly 8 speakers.
orvane_diar* orvane_diar_open(const char* library_path, const char* model_path);
// 16 kHz mono samples.
std::int32_t orvane_diar_push(orvane_diar* handle, const float* samples, std::size_t count);
std::int32_t orvane_diar_finish(orvane_diar* handle);
// With `out` null, only sets `count`. At most 20,000 segments.
std::int32_t orvane_diar_segments(orvane_diar* handle, orvane_diar_segment* out, std::size_t capacity,
                                  std::size_t* count);
// Also for a handle that opened only in part.
void orvane_diar_close(orvane_diar* handle);
}
