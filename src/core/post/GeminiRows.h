#pragma once

#include "core/post/PostChunkSpan.h"

namespace orvane {

// Reads an array of {startMs, endMs, speaker, text} as a language model writes it, with its many ways of spelling a
// time and a speaker. The sentences follow one another without overlap inside `span`; a row that does not fit keeps
// its text and loses its times. Fails with PostTranscriptionError.
PostChunkText decodeGeminiRows(const Json& rows, const PostChunkSpan& span);

} // namespace orvane
