#pragma once

#include "core/providers/ProviderFields.h"
#include "core/providers/ProviderPresets.h"

namespace orvane {

// The models that `query` finds, by id or name. Without a query, those whose id suggests that they serve `purpose`,
// or all of them when there is no purpose either.
std::vector<ModelItemPreset> filterModels(const std::vector<ModelItemPreset>& models, std::string_view query,
                                          std::optional<ProviderPurpose> purpose);

} // namespace orvane
