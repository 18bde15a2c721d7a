#pragma once

#include "core/post/ProviderSpeakerNames.h"

namespace orvane {

struct LibraryItem;

// The names of a recording's speaker labels. Null when it has none to give: without a transcript, or in the trash.
const ProviderSpeakerNamesSnapshot* providerSpeakerNames(const LibraryItem& item);

// What a label is called until it is named: "speaker_2" is "说话人 2". A `named` one is a person's name already.
std::string providerSpeakerText(std::string_view label, bool named);

// Everyone who speaks in the published transcript, each name once, in the order of the labels.
std::vector<std::string> providerParticipants(const ProviderSpeakerNamesSnapshot& names);

} // namespace orvane
