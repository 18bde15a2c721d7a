/*
 * Builds the body and headers of a chat request and takes the answer out of the reply, checking
 * both on the way. A reply passes through content(), which settles whether the model finished, was
 * cut short or refused; answerObject() then strips reasoning and surrounding prose from the text
 * to reach its JSON object. The functions keep no state, and problems leave as errors whose case
 * tells the caller what went wrong.
 */
#include "core/summary/ChatCompletion.h"

#include "base/Json.h"
#include "base/Text.h"
#include "core/providers/ProviderEndpoints.h"

namespace orvane::ChatCompletion {

namespace {

constexpr std::size_t secretLimit = 4096;

// The secret is put as it is into the Authorization header, where whitespace or a control
// character would break the value.
bool isUsableSecret(std::string_view secret) {
    return !secret.empty() && secret.size() <= secretLimit && !text::containsScalar(secret, text::isWhitespace) &&
           !text::containsScalar(secret, text::isControl);
}

void addDialect(Json& body, SummaryRequestProfile profile, const Prompt& prompt) {
    body[profile == SummaryRequestProfile::compatibleMaxTokens ? "max_tokens" : "max_completion_tokens"] =
        prompt.outputTokens;
    // Other profiles get no response format even when the prompt has a schema, so the answer's
    // form must still be checked on return.
    if (profile != SummaryRequestProfile::alibabaStrict)
        return;
    body["reasoning_effort"] = "none";
    if (prompt.schema)
        body["response_format"] = {
            {"type", "json_schema"},
            {"json_schema", {{"name", prompt.schemaName}, {"strict", true}, {"schema", *prompt.schema}}}};
}

} // namespace

SummaryRequest request(const ProviderFields& fields, const Prompt& prompt, std::string_view secret) {
    auto url = endpoints::summary(fields);
    require(isUsableSecret(secret), SummaryError::invalidSource);
    Json body{
        {"model", fields.validated().model},
        {"stream", false},
        {"messages", {{{"role", "system"}, {"content", prompt.system}}, {{"role", "user"}, {"content", prompt.user}}}}};
    addDialect(body, fields.effectiveSummaryProfile(), prompt);
    auto bytes = writeJson(body, prompt.escapesSlashes ? Slashes::escaped : Slashes::plain);
    // The limit applies to the written bytes, so escaped slashes count towards it.
    require(bytes.size() <= maximumBodyBytes, SummaryError::invalidSource);
    return {std::move(url),
            {{"Authorization", std::string("Bearer ").append(secret)}, {"Content-Type", "application/json"}},
            std::move(bytes)};
}

std::string content(const Json& reply, SummaryError whenCutShort) {
    const auto* choices = findMember(reply, "choices");
    if (!choices || !choices->is_array() || choices->size() != 1 || !choices->front().is_object())
        throw Error(SummaryError::invalidResponse, notACompletion, "the reply holds no single choice");
    const auto finish = fieldIfValid<std::string>(choices->front(), "finish_reason");
    // This comes before the message is looked at, so a reply that was cut short reports that even
    // when it holds no message.
    require(finish != "length", whenCutShort);
    const auto* message = findMember(choices->front(), "message");
    require(finish != "content_filter" &&
                !(message && !fieldIfValid<std::string>(*message, "refusal").value_or("").empty()),
            SummaryError::refused);
    // A missing finish reason fails here too, as it is not "stop".
    require(finish == "stop" && message, SummaryError::invalidResponse);
    auto answer = fieldIfValid<std::string>(*message, "content");
    // A finished answer whose content is null says nothing, as an empty one does.
    if (const auto said = message->find("content"); !answer && said != message->end() && said->is_null())
        answer.emplace();
    require(answer && fieldIfValid<std::string>(*message, "role") == "assistant" && !message->contains("tool_calls"),
            SummaryError::invalidResponse);
    return std::move(*answer);
}

std::string plainContent(std::string_view replyBytes, SummaryError whenCutShort) {
    require(replyBytes.size() <= maximumResponseBytes, SummaryError::invalidResponse);
    const auto reply = parseJson(replyBytes);
    auto answer = content(reply, whenCutShort);
    // The unchecked path through the reply relies on content() having found the single choice and
    // its message.
    require(!reply.at("choices").front().at("message").contains("function_call"), SummaryError::invalidResponse);
    return answer;
}

std::optional<std::string_view> withoutReasoning(std::string_view content) {
    constexpr std::string_view thinking = "<think>", thought = "</think>";
    content = text::trim(content);
    if (!content.starts_with(thinking))
        return content;
    // The first closing tag ends the reasoning: "<think>a</think> b" gives "b", and a later
    // closing tag stays in the answer.
    const auto end = content.find(thought);
    if (end == std::string_view::npos)
        return std::nullopt;
    return text::trim(content.substr(end + thought.size()));
}

Json answerObject(std::string_view reply) {
    const auto reasoned = withoutReasoning(reply);
    require(reasoned.has_value(), SummaryError::notInForm);
    const auto content = *reasoned;
    // What may stand around the object, a fence or a line of prose, holds no brace: it runs from the first to the last.
    const auto begin = content.find('{');
    const auto end = content.rfind('}');
    // Two objects side by side are taken as one stretch, which does not parse and so fails as
    // notInForm.
    require(begin != std::string_view::npos && end != std::string_view::npos && begin < end, SummaryError::notInForm);
    try {
        auto answer = parseJson(content.substr(begin, end - begin + 1));
        require(answer.is_object(), SummaryError::notInForm);
        return answer;
    } catch (const Error<JsonError>&) {
        // Only JSON errors are translated; the notInForm thrown inside the block passes through
        // unchanged.
        throw Error(SummaryError::notInForm);
    }
}

Json objectSchema(const Json& properties) {
    // Every property is required, so a value that may be absent has to allow null in its own
    // schema.
    auto required = Json::array();
    for (auto property = properties.begin(); property != properties.end(); ++property)
        required.push_back(property.key());
    return {{"type", "object"}, {"additionalProperties", false}, {"properties", properties}, {"required", required}};
}

// Equal sizes and the presence of each key together rule out extra members, provided that `keys`
// holds no duplicates.
void requireKeys(const Json& value, std::initializer_list<std::string_view> keys) {
    require(value.is_object() && value.size() == keys.size() &&
                std::ranges::all_of(keys, [&](std::string_view key) { return value.contains(key); }),
            SummaryError::invalidResponse);
}

} // namespace orvane::ChatCompletion
