#pragma once

#include "core/post/PostChunkSpan.h"
#include "core/post/PostRequest.h"
#include "core/providers/ProviderFields.h"

// The two dialects that take one WAV chunk in one request: DashScope's, and that of Whisper-compatible servers.
// Failures are PostTranscriptionError; those of the fields and of the JSON parser are passed on.
namespace orvane::AlibabaPostProtocol {

// The fields choose the dialect.
PostRequest request(const ProviderFields& fields, std::string_view wav, std::string_view secret);

// The shape of the reply chooses it. Every sentence of the result lies within `span`, or is untimed.
PostChunkText decode(std::string_view body, const PostChunkSpan& span);

} // namespace orvane::AlibabaPostProtocol
