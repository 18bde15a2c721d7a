#pragma once

#include "core/providers/ProviderDraft.h"

namespace orvane::test {

// Valid fields for an OpenAI-compatible service at `http`. Not for the live purpose, which only DashScope serves.
inline ProviderFields compatibleFields(ProviderPurpose purpose, std::string http = "https://models.example/v1") {
    ProviderFields fields(purpose);
    fields.http = std::move(http);
    fields.websocket = fields.region = fields.realtimeModel = "";
    fields.model = "test-model";
    if (purpose == ProviderPurpose::summary)
        fields.summaryProfile = SummaryRequestProfile::compatibleMaxTokens;
    return fields;
}

inline ProviderFields geminiFields(std::string http = "https://gemini.example") {
    auto fields = compatibleFields(ProviderPurpose::transcription, std::move(http));
    fields.postAPI = PostAPI::gemini;
    return fields;
}

// With a key that covers the fields and has no secret anywhere.
inline ProviderConfiguration keyedConfiguration(const ProviderFields& fields, std::int64_t revision = 1) {
    return {fields, revision, CredentialReference::forFields(Uuid::random(), fields.validated())};
}

} // namespace orvane::test
