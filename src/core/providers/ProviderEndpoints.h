#pragma once

#include "core/providers/ProviderFields.h"

// The addresses that requests go to. Each function validates the fields and passes that error on; fields that
// lead to no address of its kind give the invalidDestination of that feature's own error.
namespace orvane::endpoints {

inline constexpr std::string_view realtimePath = "/api-ws/v1/inference";

// The versioned base of Gemini's own API. Fails with ProviderConfigurationError::invalidDestination.
Url geminiBase(std::string_view http);

// PostTranscriptionError. transcription() picks among the three by the route of the fields.
std::string geminiTranscription(const ProviderFields& fields);
std::string alibabaTranscription(const ProviderFields& fields);
std::string whisperTranscription(const ProviderFields& fields);
std::string transcription(const ProviderFields& fields);

// RealtimeError.
std::string realtime(const ProviderFields& fields);

// SummaryError.
std::string summary(const ProviderFields& fields);

// Where the purpose of `fields` sends its key; nothing when it needs none or no address can be built.
std::optional<std::string> service(const ProviderFields& fields);

} // namespace orvane::endpoints
