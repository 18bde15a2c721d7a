/*
 * Turns a finished speaker analysis into one JSON text. Slots are indexed by id first, then each
 * turn looks up its speaker there, and only turns with a name are listed. The first rule found
 * broken throws, so a caller gets a whole document or none.
 */
#include "local/export/SpeakerAnnotations.h"

#include "base/Json.h"
#include "core/speakers/SpeakerRules.h"

#include <map>

namespace orvane {
namespace {

constexpr std::size_t maximumEntries = 20'000;

// The pointers lead into `snapshot.slots`, so the map must not outlive the snapshot. Two slots
// with one id fail, as a turn could not tell which is meant.
std::map<Uuid, const SpeakerSlot*> slotsByID(const SpeakerAnalysisSnapshot& snapshot) {
    std::map<Uuid, const SpeakerSlot*> slots;
    for (const SpeakerSlot& slot : snapshot.slots)
        require(slots.emplace(slot.id, &slot).second, SpeakerError::invalidOutput);
    return slots;
}

} // namespace

std::string speakerAnnotations(const SpeakerAnalysisSnapshot& snapshot) {
    require(snapshot.state == SpeakerRunState::complete && snapshot.turns.size() <= maximumEntries &&
                snapshot.slots.size() <= maximumEntries,
            SpeakerError::invalidOutput);
    const auto slots = slotsByID(snapshot);
    Json annotations = Json::array();
    for (const SpeakerTurn& turn : snapshot.turns) {
        // Checked before the lookup, so a bad range fails the export even for a speaker without a
        // name. A turn from 0 to 0 fails too.
        require(turn.startFrame >= 0 && turn.startFrame < turn.endFrame, SpeakerError::invalidOutput);
        const auto slot = slots.find(turn.speakerID);
        if (slot == slots.end() || !slot->second->name)
            continue;
        annotations.push_back({{"start_frame", turn.startFrame},
                               {"end_frame", turn.endFrame},
                               {"name", SpeakerRules::validateName(*slot->second->name)},
                               {"person_deleted", slot->second->personDeleted}});
    }
    const SpeakerAnalysisToken& token = snapshot.token;
    const Json document{{"recording_id", token.source.recordingID.string()},
                        {"fingerprint", token.source.fingerprint},
                        {"model", token.modelDigest},
                        {"preprocessing", token.source.preprocessing},
                        {"run_id", token.id.string()},
                        {"revision", token.revision},
                        {"annotations", std::move(annotations)}};
    std::string bytes = writeJson(document, Slashes::escaped);
    // Measured on the written text, so what escaping adds counts toward the limit.
    require(bytes.size() <= speakerAnnotationLimit, SpeakerError::resourceLimit);
    return bytes;
}

} // namespace orvane
