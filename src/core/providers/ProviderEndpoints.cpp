/*
 * Turns a provider's fields into the addresses that requests go to. The functions that take fields
 * validate them, complete the path and return a string; http addresses also pass `callable`,
 * directly or through geminiBase. `transcription` routes among the Gemini, Alibaba and Whisper
 * forms. `service` picks by purpose and turns failures into an empty result, which is what the key
 * check needs.
 */
#include "core/providers/ProviderEndpoints.h"

#include "base/Ascii.h"
#include "base/Text.h"
#include "core/live/RealtimeError.h"
#include "core/post/PostTranscriptionError.h"
#include "core/summary/SummaryError.h"

namespace orvane::endpoints {

namespace {

constexpr std::string_view alibabaTranscriptionPath = "/api/v1/services/aigc/multimodal-generation/generation";
constexpr std::string_view whisperOperation = "audio/transcriptions";
constexpr std::string_view chatOperation = "chat/completions";

bool skipDigits(std::string_view& text) {
    const auto count = static_cast<std::size_t>(std::ranges::find_if_not(text, ascii::isDigit) - text.begin());
    text.remove_prefix(count);
    return count > 0;
}

bool skip(std::string_view& text, std::string_view prefix) {
    const bool found = text.starts_with(prefix);
    text.remove_prefix(found ? prefix.size() : 0);
    return found;
}

// Such as v1, v1alpha and v2beta3.
bool isVersion(std::string_view component) {
    // "v2beta3" is eaten as v, 2, beta, 3 and leaves nothing; "v1x" leaves x and "v" has no digit,
    // so both fail.
    if (!skip(component, "v") || !skipDigits(component))
        return false;
    if (skip(component, "beta") || skip(component, "alpha"))
        skipDigits(component);
    return component.empty();
}

// The user may have typed a base or the whole endpoint.
Url withOperation(Url url, std::string_view operation) {
    // For a chat request, "/v1/" and "/v1/chat/completions" both end as "/v1/chat/completions".
    url.path = "/" + url.trimmedPath();
    if (!url.path.ends_with(operation))
        url.appendPath(operation);
    return url;
}

// Throws `refusal`, the error code of the calling feature, for plain http to another computer.
template <NamedEnum Code>
std::string callable(const Url& url, Code refusal) {
    auto address = url.string();
    require(ProviderDestination::allowsHTTPService(address), refusal);
    return address;
}

Url transcriptionBase(const ProviderFields& fields) {
    const auto valid = fields.validated();
    require(valid.purpose == ProviderPurpose::transcription && !valid.localPost,
            PostTranscriptionError::invalidDestination);
    return ProviderDestination::httpUrl(valid.http);
}

} // namespace

Url geminiBase(std::string_view http) {
    constexpr auto refusal = ProviderConfigurationError::invalidDestination;
    auto url = ProviderDestination::httpUrl(http);
    // Called for its check alone; the string is dropped.
    callable(url, refusal);
    // Decoded first, so that a "%2e%2e" component is recognised as "..".
    const auto path = percentDecoded(url.path).value();
    const auto components = text::splitWords(path, [](char32_t scalar) { return scalar == '/'; });
    require(std::ranges::none_of(components, [](auto component) { return isOneOf(component, ".", ".."); }), refusal);
    const auto last = components.empty() ? "" : components.back();
    require(last != "openai", refusal);
    // A bare host gets "v1beta"; a path that ends in a version, such as "/v1", stays as typed.
    if (!isVersion(last))
        url.appendPath("v1beta");
    return url;
}

std::string geminiTranscription(const ProviderFields& fields) {
    require(fields.usesGeminiAudio(), PostTranscriptionError::invalidDestination);
    const auto valid = fields.validated();
    auto url = geminiBase(valid.http);
    // checkGeminiRoute has limited the model to letters, digits, ".", "_" and "-", so it cannot
    // add a slash or a query to the path.
    url.appendPath("models/" + valid.model + ":generateContent");
    return url.string();
}

std::string alibabaTranscription(const ProviderFields& fields) {
    auto url = transcriptionBase(fields);
    // The empty path, the API root and the full endpoint lead to the same address; another path is
    // refused, not overwritten.
    require(isOneOf(url.path, "", "/", "/api/v1", "/api/v1/", alibabaTranscriptionPath),
            PostTranscriptionError::invalidDestination);
    url.path = alibabaTranscriptionPath;
    return callable(url, PostTranscriptionError::invalidDestination);
}

std::string whisperTranscription(const ProviderFields& fields) {
    return callable(withOperation(transcriptionBase(fields), whisperOperation),
                    PostTranscriptionError::invalidDestination);
}

std::string transcription(const ProviderFields& fields) {
    require(!fields.localPost && !fields.managedOrigin, PostTranscriptionError::invalidDestination);
    if (fields.usesGeminiAudio())
        return geminiTranscription(fields);
    return fields.validated().usesAlibaba() ? alibabaTranscription(fields) : whisperTranscription(fields);
}

std::string realtime(const ProviderFields& fields) {
    const auto valid = fields.validated();
    auto url = Url::parse(valid.websocket);
    // A transcription configuration may carry a websocket too, so its purpose passes. It may also
    // be without one, hence the test of `url`.
    require(valid.purpose != ProviderPurpose::summary && !valid.realtimeModel.empty() && url &&
                isOneOf(url->path, "", "/", "/api-ws/v1", "/api-ws/v1/", realtimePath),
            RealtimeError::invalidDestination);
    url->path = realtimePath;
    return url->string();
}

std::string summary(const ProviderFields& fields) {
    constexpr auto refusal = SummaryError::invalidDestination;
    const auto valid = fields.validated();
    require(valid.purpose == ProviderPurpose::summary, refusal);
    // Validation tested the stored profile; this tests the effective one.
    require(valid.effectiveSummaryProfile() != SummaryRequestProfile::alibabaStrict || valid.usesAlibaba(), refusal);
    const auto url = withOperation(ProviderDestination::httpUrl(valid.http), chatOperation);
    // "/chat/completions/v1" would become "/chat/completions/v1/chat/completions"; holding the
    // operation twice, it is refused.
    require(url.path.find(chatOperation) == url.path.rfind(chatOperation), refusal);
    return callable(url, refusal);
}

std::optional<std::string> service(const ProviderFields& fields) {
    if (!fields.needsKey())
        return std::nullopt;
    // A failure to build the address becomes an empty result, so that allowsService can answer
    // false instead of throwing.
    try {
        switch (fields.purpose) {
        case ProviderPurpose::transcription:
            return transcription(fields);
        case ProviderPurpose::realtime:
            return realtime(fields);
        case ProviderPurpose::summary:
            return summary(fields);
        }
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

} // namespace orvane::endpoints
