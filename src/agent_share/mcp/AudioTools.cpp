/*
 * Answers the audio tools: facts about a recording, a clip by time, or the newest live audio. A
 * request checks its arguments, finds a saved or live window, and cuts a clip from it where one is
 * wanted, throwing an AudioFailure when a step is refused. As it goes it records the recording and
 * time span, because the log entry is built from them afterwards, even for a failed call. The
 * result leaves only once that entry is written; otherwise an error takes its place.
 */
#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioClip.h"
#include "agent_share/live/LiveTranscriptHost.h"
#include "agent_share/mcp/FileUri.h"
#include "agent_share/mcp/Tools.h"
#include "base/Bytes.h"
#include "base/Json.h"
#include "base/Task.h"
#include "base/Text.h"

namespace orvane {

namespace {

constexpr std::int64_t defaultLiveMilliseconds = 15'000;
constexpr std::int64_t inlineMillisecondLimit = 30'000;
// Counts the WAV before encoding; 2,097,152 bytes grow to about 2.8 million characters of Base64.
constexpr std::size_t inlineByteLimit = 2 << 20;

Json headingOf(const AudioWindow& window) {
    return {{"recording_id", text::lowercased(window.id.string())}, {"is_live", window.live}};
}

Json fileFacts(const Path& path, std::string_view mime, std::int64_t size) {
    return {{"file_path", path.native()}, {"file_uri", fileUri(path)}, {"mime_type", mime}, {"size_bytes", size}};
}

// The mirror is removed the moment the user takes the recording or its audio back, and replaced when its audio changes:
// an agent is told so with the path.
constexpr std::string_view savedFileNotice = "该路径仅在这条录音及其音频仍共享且未变更时有效：用户取消共享或关闭「允许"
                                             "共享音频」后文件会立即删除；需要保留请复制。";

// Serves one call, and remembers what the log should say of it.
class AudioRequest {
public:
    // A missing id and a malformed one both leave recording_ empty; liveAudio() tells them apart
    // with has().
    explicit AudioRequest(const ToolCall& call)
        : call_(call), recording_(call.text("recording_id").and_then(Uuid::parse)) {}

    Json perform() {
        // Comes before the argument checks, so a refusal here wins over a malformed argument.
        call_.reader().checkAudio();
        // A value of another type is refused rather than read as false.
        require(!call_.has("include_inline_audio") || call_.boolean("include_inline_audio").has_value(),
                AudioFailure::invalid);
        if (call_.tool() == "get_live_audio")
            return liveAudio();
        require(recording_.has_value(), AudioFailure::invalid);
        return call_.tool() == "get_audio_info" ? info() : clip();
    }

    AgentShareAccessEntry logEntry(std::optional<AudioFailure> failure) const {
        using enum AudioFailure;
        AgentShareAccessEntry entry{.outcome = std::string(failure ? audioFailureCode(*failure) : "allowed")};
        if (recording_)
            entry.recordingIDs = {text::lowercased(recording_->string())};
        // These failures mean that the span was malformed, out of reach or tied to no matching
        // session, so the entry carries no times. Others, such as denied, keep what was asked for.
        if (!isOneOf(failure, invalid, range, stale, sessionRequired, sessionMismatch))
            std::tie(entry.startMS, entry.endMS) = span_;
        return entry;
    }

private:
    std::optional<std::int64_t> milliseconds(std::string_view name) const {
        if (!call_.has(name))
            return std::nullopt;
        // A value that is present but not a number becomes -1 and fails the check below, as do
        // 1500.5 and NaN. Below 2^53 a double holds each whole number exactly, and the cast cannot
        // overflow.
        const double value = call_.number(name).value_or(-1);
        require(value >= 0 && value < 0x1p53 && value == std::trunc(value), AudioFailure::invalid);
        return static_cast<std::int64_t>(value);
    }

    // Whatever went wrong while reading the socket is reported as `otherwise`, so the caller
    // chooses what a missing live recording means.
    AudioWindow liveWindow(AudioFailure otherwise) const {
        auto window = outcomeOf([&] { return LiveSocket::readAudioWindow(call_.reader()); });
        require(window.has_value(), otherwise);
        return std::move(*window);
    }

    // The saved recording that was asked for, or else the one in progress, which has no file.
    SavedAudioFile requestedAudio() const {
        if (const auto saved = call_.reader().savedAudio(*recording_))
            return describeSavedAudio(call_.reader().directory(), *recording_, saved->title, saved->mirror);
        auto window = liveWindow(AudioFailure::denied);
        // The same code as when nothing is in progress: an id that matches neither kind of
        // recording is simply denied.
        require(window.id == recording_, AudioFailure::denied);
        return {std::move(window), {}, "audio/wav"};
    }

    Json info() {
        require(call_.hasOnly({"recording_id"}), AudioFailure::invalid);
        const auto [window, path, mime] = requestedAudio();
        auto payload = headingOf(window);
        payload.update({{"title", window.title},
                        {"sample_rate", window.rate},
                        {"channels", window.channels},
                        {"duration_ms", window.lastMS()}});
        if (window.live) {
            payload.update({{"status", window.parts.empty() ? "waiting" : "ready"},
                            {"available_start_ms", window.firstMS()},
                            {"available_end_ms", window.lastMS()},
                            {"mime_type", mime}});
        } else {
            // front() relies on a saved window having at least one part.
            payload.update(fileFacts(path, mime, window.parts.front().mirror.stamp.bytes));
            payload["file_notice"] = savedFileNotice;
            span_ = {0, window.lastMS()};
        }
        return toolResult(payload);
    }

    Json clip() {
        require(call_.hasOnly({"recording_id", "start_ms", "end_ms", "include_inline_audio"}), AudioFailure::invalid);
        const auto start = milliseconds("start_ms");
        const auto end = milliseconds("end_ms");
        require(start && end, AudioFailure::invalid);
        require(*start < *end && *end - *start <= clipMillisecondLimit, AudioFailure::range);
        // Set before the lookup, so that the log also shows the range of a clip that was denied.
        span_ = {start, end};
        const auto window = requestedAudio().window;
        return deliver(window, *start, *end, headingOf(window));
    }

    Json liveAudio() {
        // An id that was given but cannot be parsed is an error here, not a request for whatever
        // is in progress.
        require(call_.hasOnly({"recording_id", "since_ms", "max_duration_ms", "include_inline_audio"}) &&
                    (recording_ || !call_.has("recording_id")),
                AudioFailure::invalid);
        const auto duration = milliseconds("max_duration_ms").value_or(defaultLiveMilliseconds);
        require(duration >= 1 && duration <= clipMillisecondLimit, AudioFailure::range);
        // Kept at once, so that a call that finds nothing in progress is still logged with its
        // start.
        const auto since = span_.first = milliseconds("since_ms");
        // A cursor has meaning only on one recording's time line, so it must come with that
        // recording's id.
        require(!since || recording_, AudioFailure::sessionRequired);

        const auto window = liveWindow(AudioFailure::inactive);
        require(recording_.value_or(window.id) == window.id, AudioFailure::sessionMismatch);
        // Lets the log name the recording when the agent gave no id; after a mismatch it still
        // names the one asked for.
        recording_ = window.id;
        auto payload = headingOf(window);
        // Equal ends mean no parts, or too few frames to hold a whole millisecond. The agent's
        // cursor goes back as it came, so that it can ask again with it.
        if (window.firstMS() == window.lastMS()) {
            payload["status"] = "waiting";
            setField(payload, "next_cursor_ms", since);
            return toolResult(payload);
        }

        // With 10,000 to 70,000 ms available and a duration of 15,000, no cursor gives 55,000 to
        // 70,000. A cursor of 20,000 gives 20,000 to 35,000, and the next call goes on from there.
        // A cursor of 5,000 is stale, because that audio has left the window.
        const auto from = since.value_or(std::max(window.firstMS(), window.lastMS() - duration));
        require(from >= window.firstMS() && from <= window.lastMS(), AudioFailure::stale);
        const auto to = std::min(from + duration, window.lastMS());
        span_ = {from, to};
        // A cursor at the very end gives an empty span, which is answered without cutting a clip.
        payload.update({{"status", from == to ? "unchanged" : "ready"}, {"next_cursor_ms", to}});
        return from == to ? toolResult(payload) : deliver(window, from, to, std::move(payload));
    }

    Json deliver(const AudioWindow& window, std::int64_t start, std::int64_t end, Json payload) const {
        const auto cut = cutClip(window, call_.reader().directory(), start, end);
        payload.update(fileFacts(cut.path, "audio/wav", std::ssize(cut.wav)));
        payload.update({{"start_ms", start}, {"end_ms", end}});
        const bool wanted = call_.boolean("include_inline_audio") == true;
        // Both limits count: a ten-second clip is still left out when its WAV is larger than
        // inlineByteLimit.
        const bool fits = end - start <= inlineMillisecondLimit && cut.wav.size() <= inlineByteLimit;
        if (wanted && !fits)
            payload["inline_notice"] = "超过内联上限（30 秒或 2 MiB），请读取 file_path 或缩小时间窗口。";
        // Made after the notice is added, since the payload is what the result is built from.
        auto result = toolResult(payload);
        if (wanted && fits)
            result["content"].push_back(
                {{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", encodeBase64(cut.wav)}});
        return result;
    }

    const ToolCall& call_;
    std::optional<Uuid> recording_;
    std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> span_;
};

// What an agent is told of a read that the disk had no room for.
std::string withoutRoomMessage(const AudioWithoutRoom* clip) {
    // A clip too large for the disk gets its own message; otherwise the room wanted is named, or 0
    // when the error carries no amount.
    if (clip && clip->beyondDisk() > 0)
        return clipBeyondDiskMessage(clip->beyondDisk());
    return audioWithoutRoomMessage(clip ? clip->wanted() : 0);
}

// A store that cannot be read, or that sharing has not made yet, is told as text reads tell it: one cause, one
// sentence.
std::optional<std::string> unreadableStoreMessage(const std::exception& error) {
    using enum AgentShareStatus::State;
    const auto* refused = dynamic_cast<const AgentShareReadError*>(&error);
    // Other states, and errors without a status, give no cause, so the failure's general message
    // is used.
    if (!refused || !refused->status() || !isOneOf(refused->status()->state, unavailable, notConfigured, incompatible))
        return std::nullopt;
    return refused->status()->message();
}

// Why the call could not be logged, where the user can do something about it.
std::optional<std::string> unloggedMessage(const Path& directory) {
    // Asked first, because freeing space would not help on a read-only mount.
    if (isOnReadOnlyMount(directory))
        return std::string(audioReadOnlyMessage);
    // If the room cannot be measured, or none is lacking, there is no message and the caller falls
    // back on its earlier cause.
    const auto room = outcomeOf([&] { return sharedRoom::shortfall(directory); });
    return room && room->shortBy > 0 ? std::optional(audioWithoutRoomMessage(room->shortBy)) : std::nullopt;
}

} // namespace

Json callAudioTool(const ToolCall& call) {
    AudioRequest request(call);
    auto result = outcomeOf([&] { return request.perform(); });
    std::optional<AudioFailure> failure;
    std::optional<std::string> cause;
    if (!result) {
        const auto& error = exceptionOf(result.error());
        // An exception that carries no AudioFailure, such as a system error, is reported as
        // unavailable.
        failure = errorCode<AudioFailure>(error).value_or(AudioFailure::unavailable);
        cause = isOutOfSpace(error) ? withoutRoomMessage(dynamic_cast<const AudioWithoutRoom*>(&error))
                                    : unreadableStoreMessage(error);
    }
    // With audio sharing off a call is refused whether its line is written or not, and serves nothing: it is told so
    // every time, not at times that the disk is short of a room that would not serve it either.
    if (!call.log(request.logEntry(failure)) && failure != AudioFailure::disabled) {
        failure = AudioFailure::audit;
        // Before sharing is first turned on there is no folder to log into: the store's own cause says why.
        cause = unloggedMessage(call.reader().directory()).or_else([&] { return cause; });
    }
    // The result is moved out only without a failure, and one is set whenever perform() threw, so
    // it holds a value here.
    return failure ? audioFailureResult(*failure, cause) : std::move(*result);
}

Json audioFailureResult(AudioFailure failure, const std::optional<std::string>& cause) {
    auto result = toolResult({{"status", "error"},
                              {"code", audioFailureCode(failure)},
                              {"message", cause ? *cause : std::string(audioFailureMessage(failure))}});
    // Marks the result as a failed tool call, while the payload keeps the code and message
    // readable for the agent.
    result["isError"] = true;
    return result;
}

} // namespace orvane
