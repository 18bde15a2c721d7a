#pragma once

#include "app/AppContext.h"
#include "app/speakers/SpeakerController.h"
#include "ui/kit/Widgets.h"

namespace orvane {

class PlaybackController;

// What the speaker views work with. Everything outlives the views; they keep a copy.
struct SpeakerViewContext {
    const AppContext& app;
    SpeakerController& speaker;
    PlaybackController& playback;
    // Analyses the selected recording anew, after asking when it would replace a published analysis.
    Action reanalyze;
    // Moves the player to a turn's start, when the analysis and the audio are still the ones shown.
    std::function<void(const SpeakerTurn&, const SpeakerAnalysisToken&)> seek;
    // The digest of the standard model's voiceprints; none while it is not known.
    std::function<std::optional<std::string>()> enrollmentDigest;
    // Whether the enhanced model can be offered at all on this computer.
    std::function<bool()> enhancedOffered;
    // Chooses the model of new analyses, when the root state allows it.
    std::function<void(bool)> selectEnhanced;
    // Opens the settings on the speaker models.
    Action openModelSettings;

    Sources sources() const;
    double textScale() const;
    bool voiceprintEnabled() const;
    void setVoiceprintEnabled(bool enabled) const;
    // The standard model is installed and ready, and not busy unless `evenBusy`.
    bool modelReady(bool evenBusy = false) const;
    // Stored voiceprints that a clip of this analysis can be compared with.
    bool comparableVoiceprints() const;
    // Drops the person that the last comparison suggested.
    void dropSuggestion() const;
};

// Of the people catalogue: a person who is not deleted, and how many voiceprints a person has.
const SpeakerPerson* livingPerson(const std::optional<SpeakerCatalog>& catalog, const std::optional<Uuid>& id);
int voiceprintCount(const std::optional<SpeakerCatalog>& catalog, const Uuid& personID);

} // namespace orvane
