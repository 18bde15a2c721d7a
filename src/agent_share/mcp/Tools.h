#pragma once

#include "agent_share/audio/AudioFailure.h"
#include "agent_share/mcp/ProjectScope.h"
#include "agent_share/mcp/ToolCall.h"

namespace orvane {

// What tools/list answers: all eight tools, whatever the user shares.
const Json& toolCatalogue();
bool isTool(std::string_view name);
bool isAudioTool(std::string_view name);

// Each gives a tool result and never throws.

// list_projects, search, get_recording and get_transcript. Only a read that succeeds is logged.
Json callTextTool(const ToolCall& call, const ProjectScope& scope);
// get_live_transcript.
Json callLiveTranscriptTool(const ToolCall& call);
// get_audio_info, get_audio_clip and get_live_audio. Every call is logged, and one that cannot be gives no audio.
Json callAudioTool(const ToolCall& call);
// `cause`: why the call was refused, where the case's message would not say it, as a shared directory's disk that had
// no room or a store that could not be read; said in place of that message.
Json audioFailureResult(AudioFailure failure, const std::optional<std::string>& cause = std::nullopt);

} // namespace orvane
