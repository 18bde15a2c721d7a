/*
 * Answers the questions that speaker views share by reading the preferences, the activity facts
 * and the speaker controller at each call, so a copied context holds no stale answers. The free
 * functions below search an optional catalogue and treat a missing one as empty.
 */
#include "ui/speakers/SpeakerViewContext.h"

#include "app/Activity.h"
#include "app/Preferences.h"
#include "app/playback/PlaybackController.h"

namespace orvane {

Sources SpeakerViewContext::sources() const {
    return {&speaker, &playback, &app.preferences, &app.activity};
}

double SpeakerViewContext::textScale() const {
    return app.preferences.textScale();
}

bool SpeakerViewContext::voiceprintEnabled() const {
    return app.preferences.voiceprintEnabled();
}

void SpeakerViewContext::setVoiceprintEnabled(bool enabled) const {
    app.preferences.setVoiceprintEnabled(enabled);
}

bool SpeakerViewContext::modelReady(bool evenBusy) const {
    const auto& model = app.activity.facts().standardSpeakerModel;
    return model.ready && (evenBusy || !model.busy);
}

// False without a catalogue, without a digest function or while that function returns none;
// otherwise one template with an equal model digest is enough.
bool SpeakerViewContext::comparableVoiceprints() const {
    const auto& catalog = speaker.catalog();
    const auto digest = enrollmentDigest ? enrollmentDigest() : std::nullopt;
    return catalog && digest && std::ranges::any_of(catalog->templates, [&](const SpeakerVoiceTemplate& voiceprint) {
               return voiceprint.modelDigest == *digest;
           });
}

void SpeakerViewContext::dropSuggestion() const {
    speaker.clearSuggestion();
}

// The result points into the caller's catalogue, so it must not outlive it or be kept across a
// change of its people. A deleted person gives null, just as an unknown id does.
const SpeakerPerson* livingPerson(const std::optional<SpeakerCatalog>& catalog, const std::optional<Uuid>& id) {
    if (!catalog || !id)
        return nullptr;
    const auto found = std::ranges::find_if(
        catalog->people, [&](const SpeakerPerson& person) { return person.id == *id && !person.deleted; });
    return found == catalog->people.end() ? nullptr : &*found;
}

// Counts by person id alone, whatever model made the template, so a count above zero does not
// imply that comparableVoiceprints is true.
int voiceprintCount(const std::optional<SpeakerCatalog>& catalog, const Uuid& personID) {
    return catalog ? int(std::ranges::count(catalog->templates, personID, &SpeakerVoiceTemplate::personID)) : 0;
}

} // namespace orvane
