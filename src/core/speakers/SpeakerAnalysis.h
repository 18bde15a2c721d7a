#pragma once

#include "core/speakers/SpeakerMatching.h"
#include "core/speakers/SpeakerPerson.h"
#include "core/speakers/SpeakerSource.h"
#include "core/speakers/SpeakerWindow.h"

// What the speaker store hands out and takes back. A "slot" is one speaker of one analysis. Frames are those of
// 16 kHz audio, from the start of the recording.
namespace orvane {

struct SpeakerTurn {
    Uuid id;
    Uuid speakerID;
    Uuid windowID;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    ORVANE_JSON_FIELDS(id, speakerID, windowID, startFrame, endFrame)

    bool operator==(const SpeakerTurn&) const = default;
};

// The people who are not deleted, and their voiceprints. Any change to either raises the revision.
struct SpeakerCatalog {
    std::int64_t revision = 0;
    std::vector<SpeakerPerson> people;
    std::vector<SpeakerVoiceTemplate> templates;
};

// One state of one analysis. Every change raises `revision`, and the store refuses an edit with an older token.
struct SpeakerAnalysisToken {
    Uuid id;
    SpeakerSource source;
    std::string modelDigest;
    // The catalogue's, when the analysis began.
    std::int64_t catalogRevision = 0;
    std::int64_t revision = 0;

    bool operator==(const SpeakerAnalysisToken&) const = default;
};

struct SpeakerSlot {
    Uuid id;
    // As it was typed, or as the person was called when the slot was linked.
    std::optional<std::string> name;
    std::optional<Uuid> personID;
    bool personDeleted = false;

    bool operator==(const SpeakerSlot&) const = default;
};

// The person whom a slot's voice suggests.
struct SpeakerCandidate {
    Uuid slotID;
    Uuid personID;
    std::int64_t personRevision = 0;
    std::int64_t catalogRevision = 0;
    double score = 0;
    double margin = 0;

    static SpeakerCandidate of(const Uuid& slot, const SpeakerMatch& match, std::int64_t catalog) {
        return {slot, match.personID, match.revision, catalog, match.score, match.margin};
    }
    bool operator==(const SpeakerCandidate&) const = default;
};

ORVANE_ENUM(SpeakerRunState, running, complete, cancelled);

struct SpeakerAnalysisSnapshot {
    SpeakerAnalysisToken token;
    SpeakerRunState state = SpeakerRunState::complete;
    // By start, end and id.
    std::vector<SpeakerTurn> turns;
    // By id.
    std::vector<SpeakerSlot> slots;
    std::vector<SpeakerCandidate> candidates;

    // Null when there is none.
    const SpeakerSlot* slot(const Uuid& id) const;
};

// A stretch of an analysis in which one slot speaks alone, as of one revision of the catalogue.
struct SpeakerClip {
    SpeakerAnalysisToken token;
    Uuid slotID;
    FrameRange frames;
    std::int64_t catalogRevision = 0;
};

// The user's request to remember a clip as a person's voice.
struct SpeakerRememberIntent {
    SpeakerClip clip;
    Uuid personID;
    std::int64_t personRevision = 0;
    bool consent = false;
};

struct SpeakerAnalysisProgress {
    enum class Step { preparing, analyzing, timeline, grouping, saving };

    static int percentOf(double completed, double total);

    Step step = Step::preparing;
    // Of `analyzing` and `timeline`.
    int percent = 0;

    bool operator==(const SpeakerAnalysisProgress&) const = default;
};

// The length of `source` at 16 kHz, rounded up.
std::int64_t analysisFrames(const SpeakerSource& source);

} // namespace orvane
