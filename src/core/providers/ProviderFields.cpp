/*
 * Holds a provider's settings to the rules of its purpose and derives what a key is bound to.
 * validated() works on a copy: it checks the hosted and local routes, normalises the address and
 * model, applies the Gemini rules if that API is chosen, and ends with the checks for
 * transcription, realtime or summary. authority() and destinations() read the members as they
 * stand. Decoding does not validate; that happens when a ProviderConfiguration is built.
 */
#include "core/providers/ProviderFields.h"

#include "base/Ascii.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/hosted/ManagedEndpoint.h"
#include "core/live/SystemSpeechLocale.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/providers/ProviderHosts.h"

namespace orvane {

namespace {

using enum ProviderConfigurationError;
using providerHosts::alibabaRegions;

constexpr std::size_t maximumModelCharacters = 256;
constexpr std::size_t maximumWorkspaceCharacters = 128;

struct Workspace {
    std::string region;
    std::string name;
};

std::string hostOf(std::string_view address) {
    const auto url = Url::parse(address);
    return url ? url->host : "";
}

// Empty for an unknown region, which checkAlibabaHost refuses.
std::string publicHost(std::string_view region) {
    const auto known = std::ranges::find(alibabaRegions, region, &providerHosts::AlibabaRegion::id);
    return known == alibabaRegions.end() ? "" : std::string(known->host);
}

// Lower case, because it is compared with canonical hosts: workspace "Team1" gives "team1.", the
// region and the suffix. An empty workspace gives the ending that workspaceOfHost looks for.
std::string workspaceHost(std::string_view workspace, std::string_view region) {
    return fmt::format("{}.{}{}", text::lowercased(workspace), region, providerHosts::alibabaWorkspaceSuffix);
}

// The part of the host before the matching ending is the workspace name, so both region and name
// are read from the host.
std::optional<Workspace> workspaceOfHost(const std::string& host) {
    for (const auto& region : alibabaRegions)
        if (const auto ending = workspaceHost("", region.id); host.ends_with(ending))
            return Workspace{std::string(region.id), host.substr(0, host.size() - ending.size())};
    return std::nullopt;
}

std::string validModel(std::string_view model) {
    const auto trimmed = text::trim(model);
    // The limit counts characters, not bytes, and applies after trimming; white space inside the
    // name is still refused.
    require(!trimmed.empty() && text::characterCount(trimmed) <= maximumModelCharacters &&
                !text::containsScalar(trimmed, text::isWhitespace) && !text::containsScalar(trimmed, text::isControl),
            invalidModel);
    return std::string(trimmed);
}

void checkWorkspace(std::string_view workspace) {
    const auto isForeign = [](char32_t c) { return !text::isAlphanumeric(c) && c != '-' && c != '_'; };
    require(text::characterCount(workspace) <= maximumWorkspaceCharacters &&
                !text::containsScalar(workspace, isForeign),
            invalidBinding);
}

// Needs `fields.http` in canonical form. The region must be known, a websocket must share the host
// of `http`, and that host must be the region's public one or the one built from the workspace.
void checkAlibabaHost(const ProviderFields& fields) {
    const auto host = hostOf(fields.http);
    const auto regionHost = publicHost(fields.region);
    require(!regionHost.empty() && (fields.websocket.empty() || hostOf(fields.websocket) == host), invalidDestination);
    require(host == regionHost || (!fields.workspace.empty() && host == workspaceHost(fields.workspace, fields.region)),
            invalidDestination);
}

// Hosted and local transcription exclude each other, and neither fits another purpose. The origin
// and locale are rewritten in canonical form, so this changes the copy it is given.
void validateKeylessRoutes(ProviderFields& fields) {
    const bool isTranscription = fields.purpose == ProviderPurpose::transcription;
    if (fields.managedOrigin) {
        require(isTranscription && !fields.localPost, invalidBinding);
        fields.managedOrigin = ManagedEndpoint(*fields.managedOrigin).origin();
    }
    require(!fields.xASRModel || supportsStreaming(*fields.xASRModel), invalidBinding);
    if (fields.localPost) {
        require(isTranscription, invalidBinding);
        fields.localPost->locale = SystemSpeechLocale::canonical(fields.localPost->locale);
    }
}

// Leaves the workspace out: a summary may have one, while checkGeminiRoute refuses it itself.
bool hasNoAlibabaSpeech(const ProviderFields& fields) {
    return fields.websocket.empty() && fields.region.empty() && fields.realtimeModel.empty() &&
           fields.mode == TranscriptionMode::postRecording;
}

// front() needs a non-empty model. validated() has run validModel by now, except for realtime,
// which the purpose test turns away first.
void checkGeminiRoute(const ProviderFields& fields) {
    require(fields.purpose == ProviderPurpose::transcription && hasNoAlibabaSpeech(fields) &&
                fields.workspace.empty() && !fields.usesAlibaba(),
            invalidBinding);
    // The name becomes part of the request's path.
    require(ascii::isAlphanumeric(fields.model.front()) && ascii::isAlphanumericOr(fields.model, "._-"), invalidModel);
    // The result is dropped; the call is here to throw on an address that cannot serve as a base.
    endpoints::geminiBase(fields.http);
}

void checkNoLiveSettings(const ProviderFields& fields) {
    require(!fields.xASRModel && fields.realtimeEngine == RealtimeEngineKind::alibabaCloud && !fields.realtimeLocale,
            invalidBinding);
}

void checkNoSummarySettings(const ProviderFields& fields) {
    require(!fields.summaryProfile && !fields.summaryOutputTokens, invalidBinding);
}

// The websocket, model and host are checked for systemSpeech too, so choosing that engine does not
// excuse a bad cloud address.
void validateRealtime(ProviderFields& fields) {
    if (fields.realtimeLocale)
        fields.realtimeLocale = SystemSpeechLocale::canonical(*fields.realtimeLocale);
    else
        require(fields.realtimeEngine != RealtimeEngineKind::systemSpeech, invalidBinding);
    require(fields.mode == TranscriptionMode::realtime, invalidBinding);
    checkNoSummarySettings(fields);
    fields.websocket = ProviderDestination::canonical(fields.websocket, {"wss"});
    fields.realtimeModel = validModel(fields.realtimeModel);
    checkAlibabaHost(fields);
}

void validateTranscription(ProviderFields& fields) {
    checkNoLiveSettings(fields);
    checkNoSummarySettings(fields);
    // With neither set there is no Alibaba speech to check, and `realtimeModel` is left as it is.
    // If either is set, the full host rules apply.
    if (fields.region.empty() && fields.websocket.empty())
        return;
    if (!fields.websocket.empty())
        fields.websocket = ProviderDestination::canonical(fields.websocket, {"wss"});
    if (!fields.realtimeModel.empty())
        fields.realtimeModel = validModel(fields.realtimeModel);
    checkAlibabaHost(fields);
}

void checkSummary(const ProviderFields& fields) {
    checkNoLiveSettings(fields);
    const auto tokens = fields.effectiveSummaryOutputTokens();
    require(hasNoAlibabaSpeech(fields) && tokens >= 1 && tokens <= ProviderFields::maximumSummaryOutputTokens,
            invalidBinding);
    require(fields.summaryProfile != SummaryRequestProfile::alibabaStrict || fields.usesAlibaba(), invalidDestination);
}

// Every stored member but `realtimeEngine`, which older documents lack.
template <class Fields, class Visit>
void forEachMember(Fields& fields, Visit visit) {
    // Writing and reading share this list, so a member added here is handled in both; its key is
    // part of the stored form.
    visit("purpose", fields.purpose);
    visit("http", fields.http);
    visit("websocket", fields.websocket);
    visit("region", fields.region);
    visit("workspace", fields.workspace);
    visit("model", fields.model);
    visit("realtimeModel", fields.realtimeModel);
    visit("mode", fields.mode);
    visit("summaryProfile", fields.summaryProfile);
    visit("summaryOutputTokens", fields.summaryOutputTokens);
    visit("realtimeLocale", fields.realtimeLocale);
    visit("xASRModel", fields.xASRModel);
    visit("localPost", fields.localPost);
    visit("postAPI", fields.postAPI);
    visit("managedOrigin", fields.managedOrigin);
}

} // namespace

ProviderFields::ProviderFields(ProviderPurpose purpose) : purpose(purpose) {
    // Returns before the speech settings are filled in, since checkSummary demands that they be
    // empty.
    if (purpose == ProviderPurpose::summary) {
        http = fmt::format("https://{}/compatible-mode/v1", providerHosts::alibaba);
        model = "qwen3.8-flash";
        return;
    }
    setAlibabaSpeech(std::string(alibabaRegions.front().id), "");
    model = "qwen-audio-3.1-asr-flash";
    realtimeModel = defaultRealtimeModel;
    if (purpose == ProviderPurpose::realtime)
        mode = TranscriptionMode::realtime;
}

ProviderFields ProviderFields::validated() const {
    auto fields = *this;
    validateKeylessRoutes(fields);
    // Comes before the route and host checks, which compare hosts as text.
    fields.http = ProviderDestination::httpUrl(http).string();
    if (purpose != ProviderPurpose::realtime)
        fields.model = validModel(model);
    // A Gemini route has no region or websocket, so validateTranscription later returns early for
    // it.
    if (postAPI == PostAPI::gemini)
        checkGeminiRoute(fields);
    checkWorkspace(workspace);
    switch (purpose) {
    case ProviderPurpose::transcription:
        validateTranscription(fields);
        break;
    case ProviderPurpose::realtime:
        validateRealtime(fields);
        break;
    case ProviderPurpose::summary:
        checkSummary(fields);
        break;
    }
    return fields;
}

bool ProviderFields::isValid() const {
    try {
        validated();
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// A key is bound to this string, so a move to another region, workspace or foreign origin detaches
// it, while a change of path does not. A workspace host supplies the region and name itself,
// whatever the members say.
std::string ProviderFields::authority() const {
    const auto host = hostOf(http);
    for (const auto& known : alibabaRegions)
        if (host == known.host)
            return fmt::format("alibaba|{}|{}", known.id, workspace);
    if (const auto own = workspaceOfHost(host))
        return fmt::format("alibaba|{}|{}", own->region, own->name);
    return fmt::format("openai-compatible|{}|{}", ProviderDestination::origin(http).value_or(""), workspace);
}

// The http origin comes first. An address without a canonical form is left out, as an empty
// websocket is, so the list has zero to two entries.
std::vector<std::string> ProviderFields::destinations() const {
    std::vector<std::string> origins;
    for (const auto* address : {&http, &websocket})
        if (auto origin = ProviderDestination::origin(*address))
            origins.push_back(std::move(*origin));
    return origins;
}

void ProviderFields::setAlibabaSpeech(std::string newRegion, std::string newWorkspace) {
    const std::string typed(text::trim(newWorkspace));
    // The workspace may be typed as a name or as an address. "team1" is read as host "team1",
    // matches no region ending and stays a name in `newRegion`; a workspace host yields its own
    // region, and `newRegion` is ignored.
    const auto chosen = workspaceOfHost(hostOf(typed.contains("://") ? typed : "https://" + typed))
                            .value_or(Workspace{std::move(newRegion), typed});
    region = chosen.region;
    workspace = chosen.name;
    const auto host = workspace.empty() ? publicHost(region) : workspaceHost(workspace, region);
    http = fmt::format("https://{}/api/v1", host);
    websocket = fmt::format("wss://{}{}", host, endpoints::realtimePath);
}

// Follows the host in `http`, not the `region` member.
bool ProviderFields::usesAlibaba() const {
    return authority().starts_with("alibaba|");
}

bool ProviderFields::usesGeminiAudio() const {
    return purpose == ProviderPurpose::transcription && !localPost && !managedOrigin && postAPI == PostAPI::gemini;
}

bool ProviderFields::usesGeminiChunks() const {
    return managedOrigin || usesGeminiAudio();
}

// A local setting counts for its own purpose alone: `localPost` on realtime fields has no effect
// here.
bool ProviderFields::usesLocalASR() const {
    return (purpose == ProviderPurpose::transcription && localPost) ||
           (purpose == ProviderPurpose::realtime && realtimeEngine == RealtimeEngineKind::systemSpeech);
}

Json ProviderFields::toJson() const {
    auto json = Json::object();
    forEachMember(*this, [&](std::string_view key, const auto& value) { setField(json, key, value); });
    setField(json, "realtimeEngine", realtimeEngine);
    return json;
}

ProviderFields ProviderFields::fromJson(const Json& json) {
    ProviderFields fields(field<ProviderPurpose>(json, "purpose"));
    forEachMember(fields, [&]<class T>(std::string_view key, T& value) { value = field<T>(json, key); });
    // When it is absent, the default engine stays.
    if (const auto engine = field<std::optional<RealtimeEngineKind>>(json, "realtimeEngine"))
        fields.realtimeEngine = *engine;
    return fields;
}

} // namespace orvane
