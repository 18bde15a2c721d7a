/*
 * Settles which of four listing formats a provider speaks and at which URL, then builds page
 * requests and reads replies on that basis. A caller passes the key without a cursor to request(),
 * hands the reply's body to decode(), and repeats with the page's `next` until that is absent.
 * Nothing changes after construction, so the caller holds the paging state.
 */
#include "core/providers/ProviderModelCatalog.h"

#include "base/Ascii.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/providers/CredentialReference.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/providers/ProviderHosts.h"
#include "core/summary/SummaryError.h"

namespace orvane {

namespace {

using Format = ProviderModelCatalog::Format;
using Text = std::optional<std::string>;

// A cursor or page number beyond its limit fails the whole page, while an oversized id drops just
// its entry and an oversized label gives way to the id.
constexpr std::size_t maximumCursorBytes = 2048;
constexpr std::size_t maximumIdBytes = 256;
constexpr std::size_t maximumLabelCharacters = 128;
constexpr std::int64_t maximumPageValue = 1000;
constexpr std::string_view geminiPrefix = "models/";

struct Entry {
    Text id, name, model, displayName, display_name;
    std::optional<std::vector<std::string>> supportedGenerationMethods;
    ORVANE_JSON_FIELDS(id, name, model, displayName, display_name, supportedGenerationMethods)
};

struct DashScopeOutput {
    std::vector<Entry> models;
    std::int64_t total, page_no, page_size;
    ORVANE_JSON_FIELDS(models, total, page_no, page_size)
};

// Each format fills its own members: gemini `models` and `nextPageToken`, anthropic `data`,
// `has_more` and `last_id`, dashScope `output`, compatible `data` alone.
struct Reply {
    std::optional<std::vector<Entry>> data, models;
    std::optional<DashScopeOutput> output;
    std::optional<bool> has_more;
    Text last_id, nextPageToken;
    ORVANE_JSON_FIELDS(data, models, output, has_more, last_id, nextPageToken)
};

// Replaces a known operation at the end of the typed path, else appends: "/v1/chat/completions",
// "/v1/models/" and "/v1" all give "/v1/models".
std::string compatiblePath(const Url& url) {
    auto base = "/" + url.trimmedPath();
    for (const std::string_view operation : {"/chat/completions", "/audio/transcriptions", "/models"})
        if (base.ends_with(operation))
            return base.substr(0, base.size() - operation.size()) + "/models";
    return base == "/" ? "/models" : base + "/models";
}

std::string_view dashScopeCapability(ProviderPurpose purpose) {
    return purpose == ProviderPurpose::summary ? "TG" : purpose == ProviderPurpose::realtime ? "Realtime-ASR" : "ASR";
}

// The result refers into `reply`, which must outlive it. Its checks let cursorOf() dereference
// `output` and `data`, so it has to run first.
const std::vector<Entry>& entriesOf(const Reply& reply, Format format) {
    if (format == Format::dashScope) {
        require(reply.output.has_value(), SummaryError::invalidResponse);
        return reply.output->models;
    }
    const auto& entries = format == Format::gemini ? reply.models : reply.data;
    require(entries.has_value(), SummaryError::invalidResponse);
    return *entries;
}

Text nextPageNumber(const DashScopeOutput& output) {
    // Bounding both keeps their product at 1000 * 1000 or less, so no reply can overflow it.
    for (const auto value : {output.page_no, output.page_size})
        require(value >= 1 && value <= maximumPageValue, SummaryError::invalidResponse);
    // Page 2 of size 50 with a total of 120 gives "3", as 100 < 120; page 3 reaches 150 and ends
    // the paging.
    return output.page_no * output.page_size < output.total ? Text(std::to_string(output.page_no + 1)) : std::nullopt;
}

// The reply must have its entries.
Text cursorOf(const Reply& reply, Format format) {
    if (format == Format::dashScope)
        return nextPageNumber(*reply.output);
    if (format == Format::gemini)
        return reply.nextPageToken;
    // A missing `has_more` ends the paging, as false does. Without `last_id` the last entry's id
    // serves, and the test for empty `data` keeps back() off an empty list.
    if (format == Format::anthropic && reply.has_more == true)
        return reply.last_id || reply.data->empty() ? reply.last_id : reply.data->back().id;
    return std::nullopt;
}

// Empty when the entry names no model that we can use.
std::string identifierOf(const Entry& entry, Format format) {
    // `model` stands in only for an absent id; one that is present but empty drops the entry.
    if (format != Format::gemini)
        return entry.id.value_or(entry.model.value_or(""));
    const auto& methods = entry.supportedGenerationMethods;
    const bool generates = methods && std::ranges::count(*methods, "generateContent") > 0;
    return generates && entry.name && entry.name->starts_with(geminiPrefix) ? entry.name->substr(geminiPrefix.size())
                                                                            : "";
}

// The first name present is the sole candidate: an empty `displayName` leads to the identifier,
// not to `display_name`.
std::string labelOf(const Entry& entry, const std::string& identifier) {
    const auto label = entry.displayName.value_or(entry.display_name.value_or(entry.name.value_or("")));
    const bool usable = !label.empty() && text::characterCount(label) <= maximumLabelCharacters &&
                        !text::containsScalar(label, text::isControl);
    return usable ? label : identifier;
}

} // namespace

ProviderModelCatalog::ProviderModelCatalog(const ProviderFields& fields) : purpose_(fields.purpose) {
    require(!fields.usesLocalASR(), SummaryError::invalidDestination);
    endpoint_ = ProviderDestination::httpUrl(fields.http);
    require(ProviderDestination::allowsHTTPService(endpoint()), SummaryError::invalidDestination);

    if (fields.usesGeminiAudio()) {
        format_ = Format::gemini;
        endpoint_ = endpoints::geminiBase(fields.http);
        endpoint_.appendPath("models");
        return;
    }
    // The key is sent to this endpoint, so it must keep the origin of the address as typed.
    require(ProviderDestination::origin(endpoint()) == ProviderDestination::origin(fields.http),
            SummaryError::invalidDestination);
    // These hosts have a fixed list path that replaces the typed one; other addresses keep their
    // prefix through compatiblePath().
    if (endpoint_.host == providerHosts::anthropic) {
        format_ = Format::anthropic;
        endpoint_.path = "/v1/models";
    } else if (endpoint_.host == providerHosts::gemini) {
        format_ = Format::gemini;
        endpoint_.path = "/v1beta/models";
    } else if (fields.usesAlibaba()) {
        format_ = Format::dashScope;
        endpoint_.path = "/api/v1/models";
    } else {
        endpoint_.path = compatiblePath(endpoint_);
    }
}

bool ProviderModelCatalog::accepts(std::string_view secret) const {
    if (secret.empty())
        return ProviderDestination::isLocalHost(endpoint_.host);
    return secret.size() <= maximumSecretBytes && ascii::isVisible(secret);
}

SummaryRequest ProviderModelCatalog::request(std::string_view secret, const Text& cursor) const {
    require(accepts(secret), SummaryError::unauthorized);
    // A copy, so that the query items of one page do not pile up in the next request.
    auto url = endpoint_;
    std::map<std::string, std::string> headers{{"Accept", "application/json"}};
    if (format_ == Format::gemini)
        headers["x-goog-api-key"] = secret;
    else if (!secret.empty())
        headers["Authorization"] = fmt::format("Bearer {}", secret);

    if (format_ == Format::anthropic)
        headers["anthropic-version"] = "2026-10-21";
    // DashScope gets a page number in every request, "1" at first. Anthropic and Gemini get a
    // cursor only when there is one, and the compatible format ignores it.
    if (format_ == Format::dashScope) {
        url.addQueryItem("capabilities", dashScopeCapability(purpose_));
        url.addQueryItem("page_size", "50");
        url.addQueryItem("page_no", cursor.value_or("1"));
    } else if (cursor && format_ != Format::compatible) {
        url.addQueryItem(format_ == Format::anthropic ? "after_id" : "pageToken", *cursor);
    }
    return {url.string(), std::move(headers), {}};
}

ProviderModelCatalog::Page ProviderModelCatalog::decode(std::string_view body) const {
    const auto reply = decodeJson<Reply>(body);
    Page page;
    for (const auto& entry : entriesOf(reply, format_)) {
        const auto id = identifierOf(entry, format_);
        if (!id.empty() && id.size() <= maximumIdBytes && ascii::isVisible(id))
            page.models.push_back({id, labelOf(entry, id)});
    }
    // Read from the reply, not from the models kept, so a page whose entries were all dropped can
    // still lead to the next. An empty cursor counts as the end.
    if (auto next = cursorOf(reply, format_); next && !next->empty()) {
        require(next->size() <= maximumCursorBytes, SummaryError::invalidResponse);
        page.next = std::move(next);
    }
    return page;
}

} // namespace orvane
