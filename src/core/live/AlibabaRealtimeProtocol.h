#pragma once

#include "core/live/RealtimeEvent.h"
#include "core/live/RealtimeHandshake.h"
#include "core/providers/ProviderFields.h"

// The messages of DashScope's realtime speech recognition. Its address is endpoints::realtime(), whose errors are
// passed on by whatever takes the fields.
namespace orvane::AlibabaRealtimeProtocol {

inline constexpr std::size_t maximumMessageBytes = 2 << 20;
inline constexpr std::size_t maximumControlBytes = 16384;

inline constexpr std::string_view authorizationHeader = "Authorization";
inline constexpr std::string_view bearerPrefix = "Bearer ";
inline constexpr std::string_view workspaceHeader = "X-DashScope-WorkSpace";

// A secret that cannot be a key fails with invalidInput.
RealtimeHandshake handshake(const ProviderFields& fields, std::string_view secret);
std::string startTask(const ProviderFields& fields, const Uuid& taskID);
std::string finishTask(const Uuid& taskID);

// A failure that the service reports is an event. A message that breaks the protocol fails with messageTooLarge,
// wrongTask, invalidResponse or a JsonError.
RealtimeEvent decode(std::string_view message, const RealtimeOrigin& origin);
RealtimeError failure(std::string_view code);

} // namespace orvane::AlibabaRealtimeProtocol
