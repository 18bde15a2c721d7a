/*
 * Turns speaker labels into display names, taking the alias where there is one and wording derived
 * from the label otherwise.
 */
#include "app/transcript/ProviderSpeakerLabels.h"

#include "app/library/LibraryItem.h"
#include "base/Text.h"

#include <set>

namespace orvane {

const ProviderSpeakerNamesSnapshot* providerSpeakerNames(const LibraryItem& item) {
    const auto& presentation = item.providerSpeakerPresentation;
    // The pointer leads into `item`, so it must not be used after the item is gone.
    return presentation && presentation->names ? &*presentation->names : nullptr;
}

std::string providerSpeakerText(std::string_view label, bool named) {
    return named ? std::string(label) : "说话人 " + text::replaceAll(label, "speaker_", "");
}

std::vector<std::string> providerParticipants(const ProviderSpeakerNamesSnapshot& names) {
    std::set<Uuid> namedChunks;
    for (const PostChunkText& chunk : names.publication.documents())
        if (chunk.namedSpeakers == true)
            namedChunks.insert(chunk.origin.chunkID);
    std::set<std::string> seen;
    std::vector<std::string> participants;
    // Names are compared, not labels: two labels that share one alias give a single participant.
    // The set only detects repeats, while the vector keeps the order of the targets.
    for (const auto& [key] : names.targets) {
        const ProviderSpeakerAlias* alias = names.alias(key);
        std::string name = alias ? alias->name : providerSpeakerText(key.rawLabel, namedChunks.contains(key.chunkID));
        if (seen.insert(name).second)
            participants.push_back(std::move(name));
    }
    return participants;
}

} // namespace orvane
