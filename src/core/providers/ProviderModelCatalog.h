#pragma once

#include "core/providers/ProviderFields.h"
#include "core/providers/ProviderPresets.h"

namespace orvane {

// Builds the requests for a provider's list of models and reads its pages. Failures are SummaryError, or those of
// the address rules and of reading JSON.
class ProviderModelCatalog {
public:
    enum class Format { compatible, anthropic, gemini, dashScope };

    struct Page {
        // In the provider's order, without the entries whose id could not be used as a model name.
        std::vector<ModelItemPreset> models;
        std::optional<std::string> next;
    };

    // The fields need no model yet. The list is always on the origin of their address.
    explicit ProviderModelCatalog(const ProviderFields& fields);

    Format format() const { return format_; }
    std::string endpoint() const { return endpoint_.string(); }
    // Whether the list mixes models of every kind.
    bool needsPurposeFilter() const { return format_ == Format::compatible; }

    // Only a server on this computer may be asked without a key.
    bool accepts(std::string_view secret) const;
    // The GET request of one page; `unauthorized` for a key that is not accepted.
    SummaryRequest request(std::string_view secret, const std::optional<std::string>& cursor) const;
    Page decode(std::string_view body) const;

private:
    Format format_ = Format::compatible;
    ProviderPurpose purpose_;
    Url endpoint_;
};

} // namespace orvane
