#pragma once

#include "base/JsonFields.h"
#include "core/live/RealtimeEngineKind.h"
#include "core/live/XASRModel.h"
#include "core/providers/ProviderDestination.h"
#include "core/summary/SummaryRequest.h"

#include <cstdint>
#include <vector>

namespace orvane {

ORVANE_ENUM(ProviderPurpose, transcription, realtime, summary);
ORVANE_ENUM(TranscriptionMode, postRecording, realtime);
ORVANE_ENUM(PostAPI, gemini);
// What a new recording does beyond recording audio.
ORVANE_ENUM(RecordingMode, audioOnly, postRecording, realtime);

// Transcription after the recording, on this computer.
struct LocalPostModel {
    std::string locale;
    // Absent for the system's recognizer.
    std::optional<XASRModel> model;

    ORVANE_JSON_FIELDS(locale, model)
    bool operator==(const LocalPostModel&) const = default;
};

// Where and how one purpose talks to its provider. The members hold whatever was typed: nothing may be sent on
// the strength of fields that have not passed validated().
struct ProviderFields {
    static constexpr std::int64_t maximumSummaryOutputTokens = 4096;
    static constexpr std::string_view defaultRealtimeModel = "qwen-audio-3.0-asr-flash-streaming";

    // The defaults of `purpose`.
    explicit ProviderFields(ProviderPurpose purpose);

    ProviderPurpose purpose;
    std::string http;
    // The next three are DashScope's, and empty for other providers.
    std::string websocket;
    std::string region;
    std::string workspace;
    std::string model;
    std::string realtimeModel;
    TranscriptionMode mode = TranscriptionMode::postRecording;
    std::optional<SummaryRequestProfile> summaryProfile;
    std::optional<std::int64_t> summaryOutputTokens;
    RealtimeEngineKind realtimeEngine = RealtimeEngineKind::alibabaCloud;
    std::optional<std::string> realtimeLocale;
    std::optional<XASRModel> xASRModel;
    // These choose the route of a transcription; of those present, localPost wins, then managedOrigin.
    std::optional<LocalPostModel> localPost;
    std::optional<PostAPI> postAPI;
    std::optional<std::string> managedOrigin;

    // A normalised copy, or ProviderConfigurationError (or the error of ManagedEndpoint).
    ProviderFields validated() const;
    bool isValid() const;

    // The account that a key belongs to: "alibaba|<region>|<workspace>" or "openai-compatible|<origin>|<workspace>".
    std::string authority() const;
    // The origins of `http` and `websocket`, where they have one.
    std::vector<std::string> destinations() const;

    // Points both addresses at DashScope. `workspace` may be a workspace's host or address, which then also
    // gives the region.
    void setAlibabaSpeech(std::string region, std::string workspace);

    bool usesAlibaba() const;
    bool usesGeminiAudio() const;
    // Whether chunks follow Gemini's limits, as the hosted service's do too.
    bool usesGeminiChunks() const;
    bool usesLocalASR() const;
    // False on this computer and through the hosted service.
    bool needsKey() const { return !usesLocalASR() && !managedOrigin; }

    SummaryRequestProfile effectiveSummaryProfile() const {
        return summaryProfile.value_or(SummaryRequestProfile::alibabaStrict);
    }
    std::int64_t effectiveSummaryOutputTokens() const {
        return summaryOutputTokens.value_or(maximumSummaryOutputTokens);
    }

    Json toJson() const;
    static ProviderFields fromJson(const Json& json);
    bool operator==(const ProviderFields&) const = default;
};

} // namespace orvane
