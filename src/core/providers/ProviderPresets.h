#pragma once

#include "core/summary/SummaryRequest.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct ProviderFields;

struct ModelItemPreset {
    std::string modelID;
    std::string displayName;
    std::optional<std::string> description = std::nullopt;

    bool operator==(const ModelItemPreset&) const = default;
};

struct LLMProviderPreset {
    std::string id;
    std::string name;
    std::string defaultHttp;
    std::string defaultModel;
    std::vector<ModelItemPreset> models;
    SummaryRequestProfile defaultProfile;
    std::optional<std::string> docUrl;

    bool operator==(const LLMProviderPreset&) const = default;
};

struct ASRProviderPreset {
    std::string id;
    std::string name;
    std::string defaultHttp;
    std::string defaultModel;
    std::vector<ModelItemPreset> models;
    // Configured with a region and a workspace rather than an address.
    bool isAlibaba;
    std::optional<std::string> docUrl;

    bool operator==(const ASRProviderPreset&) const = default;
};

// The services that the settings offer, in the order shown. The last of each list is "custom", which has no address.
namespace ProviderPresets {

const std::vector<LLMProviderPreset>& llmProviders();
const std::vector<ASRProviderPreset>& asrProviders();

// The preset whose service `fields` name, else the custom one.
const LLMProviderPreset& llmProviderOf(const ProviderFields& fields);
const ASRProviderPreset& asrProviderOf(const ProviderFields& fields);

const std::vector<ModelItemPreset>& realtimeModels();

} // namespace ProviderPresets

} // namespace orvane
