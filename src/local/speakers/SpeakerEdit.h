#pragma once

#include "core/speakers/SpeakerAnalysis.h"

#include <variant>

namespace orvane {

class SQLiteDatabase;

// The changes that a user makes to a published analysis.
namespace SpeakerEdits {

// Links the slot to `personID`, or to a new person called `name`, or only names it.
struct Assign {
    Uuid slotID;
    std::optional<Uuid> personID;
    std::optional<std::string> name;
    bool createPerson = false;
    // The catalogue that the user saw; absent means the one that the analysis began with.
    std::optional<std::int64_t> catalogRevision;
};

struct Confirm {
    SpeakerCandidate candidate;
};

struct Reject {
    Uuid slotID;
    std::optional<std::int64_t> catalogRevision;
};

// Corrections. A slot that is left without turns goes, with its name.
struct Merge {
    Uuid from;
    Uuid into;
};

// Gives a stretch of one turn to the slot `to`, or to a new one.
struct Move {
    Uuid from;
    Uuid turn;
    FrameRange frames;
    std::optional<Uuid> to;
};

} // namespace SpeakerEdits

using SpeakerEdit = std::variant<SpeakerEdits::Assign, SpeakerEdits::Confirm, SpeakerEdits::Reject, SpeakerEdits::Merge,
                                 SpeakerEdits::Move>;

// Within the caller's transaction. Fails with conflict when the token, the catalogue or the suggestion has changed,
// and with busy for a correction while the recording is being analysed again.
SpeakerAnalysisSnapshot applySpeakerEdit(SQLiteDatabase& db, const SpeakerAnalysisToken& token,
                                         const SpeakerEdit& edit);

} // namespace orvane
