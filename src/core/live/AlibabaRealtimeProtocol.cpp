/*
 * Builds the handshake and the two control messages of a cloud transcription task, and turns each
 * message received into a RealtimeEvent. startTask() and finishTask() share one envelope, which
 * carries the task's id; decode() accepts only messages with the id in `origin`. It then chooses
 * by event name between a signal, a reported failure and a sentence. No state is kept, so the
 * order of a task's messages is up to the caller.
 */
#include "core/live/AlibabaRealtimeProtocol.h"

#include "base/Ascii.h"
#include "base/Json.h"
#include "core/live/RealtimeAudio.h"
#include "core/providers/CredentialReference.h"
#include "core/providers/ProviderEndpoints.h"

namespace orvane::AlibabaRealtimeProtocol {

namespace {

using enum RealtimeError;

constexpr std::size_t maximumCodeBytes = 128;

// Adds an empty `input` to whatever payload is given, so finishTask() sends a payload with nothing
// else in it. The limit applies to the written JSON, so an overlong field counts towards it.
std::string controlMessage(std::string_view action, const Uuid& taskID, Json payload) {
    payload["input"] = Json::object();
    const Json header = {{"action", action}, {"task_id", taskID.string()}, {"streaming", "duplex"}};
    auto message = writeJson({{"header", header}, {"payload", std::move(payload)}});
    require(message.size() <= maximumControlBytes, invalidInput);
    return message;
}

template <class T>
T required(const Json& object, std::string_view key) {
    auto value = fieldIfValid<T>(object, key);
    require(value.has_value(), invalidResponse);
    return std::move(*value);
}

// Takes a null parent and returns null for anything but an object, so lookups can be chained and
// checked once at the end.
const Json* findObject(const Json* parent, std::string_view key) {
    const auto* value = parent ? findMember(*parent, key) : nullptr;
    return value && value->is_object() ? value : nullptr;
}

// The sentence is taken from payload.output.sentence or, failing that, from
// payload.output.output.sentence.
const Json& sentenceObject(const Json& message) {
    const auto* output = findObject(findObject(&message, "payload"), "output");
    const auto* sentence = findObject(output, "sentence");
    if (!sentence)
        sentence = findObject(findObject(output, "output"), "sentence");
    require(sentence != nullptr, invalidResponse);
    return *sentence;
}

RealtimeEvent result(const Json& sentence, const RealtimeOrigin& origin) {
    const auto id = required<std::int64_t>(sentence, "sentence_id");
    // The id must also be written as a JSON integer; 3.0 is refused.
    require(member(sentence, "sentence_id").is_number_integer(), invalidResponse);
    // A heartbeat returns before the text is read, so it needs neither `text` nor `sentence_end`.
    // It must have id 0.
    if (sentence.contains("heartbeat") && required<bool>(sentence, "heartbeat")) {
        require(id == 0, invalidResponse);
        return RealtimeSignal::heartbeat;
    }
    return RealtimeSentence(id, required<std::string>(sentence, "text"), required<bool>(sentence, "sentence_end"),
                            fieldIfValid<double>(sentence, "begin_time"), fieldIfValid<double>(sentence, "end_time"),
                            origin);
}

} // namespace

RealtimeHandshake handshake(const ProviderFields& fields, std::string_view secret) {
    const auto valid = fields.validated();
    require(isValidSecret(secret), invalidInput);
    RealtimeHandshake request{endpoints::realtime(valid), {}};
    request.headers.emplace(authorizationHeader, std::string(bearerPrefix).append(secret));
    // The header is left out, rather than sent empty, when no workspace is set.
    if (!valid.workspace.empty())
        request.headers.emplace(workspaceHeader, valid.workspace);
    return request;
}

std::string startTask(const ProviderFields& fields, const Uuid& taskID) {
    const auto valid = fields.validated();
    endpoints::realtime(valid); // Refuses fields that are not for live transcription.
    // The format and rate describe the audio that follows, so they must agree with RealtimeAudio.
    const Json parameters = {{"format", "pcm"}, {"sample_rate", RealtimeAudio::sampleRate}, {"heartbeat", true}};
    return controlMessage("run-task", taskID,
                          {{"task_group", "audio"},
                           {"task", "asr"},
                           {"function", "recognition"},
                           {"model", valid.realtimeModel},
                           {"parameters", parameters}});
}

std::string finishTask(const Uuid& taskID) {
    return controlMessage("finish-task", taskID, Json::object());
}

RealtimeEvent decode(std::string_view message, const RealtimeOrigin& origin) {
    // Checked before parsing, so that an oversized message costs no parsing.
    require(message.size() <= maximumMessageBytes, messageTooLarge);
    const auto json = parseJson(message);
    const auto* header = findObject(&json, "header");
    require(header != nullptr, invalidResponse);
    const auto taskID = required<Uuid>(*header, "task_id");
    const auto event = required<std::string>(*header, "event");
    // Comes before the event is looked at, so another task's end or failure cannot be taken for
    // this one's.
    require(taskID == origin.taskID, wrongTask);

    if (event == "task-started")
        return RealtimeSignal::started;
    if (event == "task-finished")
        return RealtimeSignal::finished;
    if (event == "task-failed") {
        // A failure without a code still counts as one: the empty code becomes providerFailed. A
        // code over 128 bytes breaks the protocol instead.
        const auto code = fieldIfValid<std::string>(*header, "error_code").value_or("");
        require(code.size() <= maximumCodeBytes, invalidResponse);
        return failure(code);
    }
    require(event == "result-generated", invalidResponse);
    return result(sentenceObject(json), origin);
}

// Compares whole codes in lower case, so the words listed must be lower case: InvalidApiKey
// becomes unauthorized. Any code not listed is providerFailed.
RealtimeError failure(std::string_view code) {
    const auto word = ascii::lowercased(code);
    if (isOneOf(word, "invalidapikey", "invalid_api_key", "unauthorized", "401"))
        return unauthorized;
    if (isOneOf(word, "accessdenied", "forbidden", "403"))
        return forbidden;
    if (isOneOf(word, "throttling", "ratelimitexceeded", "rate_limit_reached", "429"))
        return rateLimited;
    return isOneOf(word, "requesttimeout", "timeout") ? timedOut : providerFailed;
}

} // namespace orvane::AlibabaRealtimeProtocol
