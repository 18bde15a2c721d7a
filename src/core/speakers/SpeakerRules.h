#pragma once

#include "core/speakers/SpeakerError.h"

namespace orvane::SpeakerRules {

inline constexpr std::size_t maximumNameBytes = 256;

// The name of a person or a speaker, trimmed. Fails with SpeakerError::invalidProfile when it is blank or too long,
// or has a control character anywhere.
std::string validateName(std::string_view name);
// Whether validateName() would take it.
bool isValidName(std::string_view name);

} // namespace orvane::SpeakerRules
