/*
 * Applies one user change to a published analysis and returns the snapshot with its revision
 * raised. The editor first reads the analysis that the token names, and its checks compare the
 * edit with that state. Naming edits change a slot and retire its suggestion; corrections move
 * turns between slots, framed by beginCorrection() and endCorrection(). Some checks follow a
 * write, so a failure relies on the caller's transaction to undo it.
 */
#include "local/speakers/SpeakerEdit.h"

#include "base/Error.h"
#include "core/speakers/SpeakerError.h"
#include "core/speakers/SpeakerRules.h"
#include "local/speakers/SpeakerPeopleRows.h"
#include "local/speakers/SpeakerRunRows.h"

namespace orvane {

namespace {

using enum SpeakerError;
using namespace SpeakerEdits;

// One overload for each kind of edit, chosen by std::visit. `before_` is the state before the edit
// and is not updated by the writes.
class Editor {
public:
    Editor(SQLiteDatabase& db, const SpeakerAnalysisToken& token)
        : db_(db), run_(token.id), before_(SpeakerRunRows::current(db, token)) {}

    void operator()(const Assign& edit) {
        // A given name is validated even when a person is chosen, though the slot then takes the
        // person's own name. An existing person excludes creating one; without a person a name is
        // needed.
        const auto name = edit.name.transform(SpeakerRules::validateName);
        checkCatalog(edit.catalogRevision);
        require(edit.personID ? !edit.createPerson : name.has_value(), invalidProfile);
        if (edit.createPerson)
            link(edit.slotID, SpeakerPeopleRows::create(db_, *name));
        else if (edit.personID)
            link(edit.slotID, SpeakerPeopleRows::person(db_, *edit.personID));
        else
            label(edit.slotID, *name, std::nullopt);
    }

    // A snapshot lists only suggestions whose person and catalogue are unchanged.
    void operator()(const Confirm& edit) {
        require(std::ranges::find(before_.candidates, edit.candidate) != before_.candidates.end(), conflict);
        link(edit.candidate.slotID, SpeakerPeopleRows::person(db_, edit.candidate.personID));
    }

    void operator()(const Reject& edit) {
        checkCatalog(edit.catalogRevision);
        // No row changed means that the slot has no suggestion to reject.
        require(dropSuggestion(edit.slotID), notFound);
    }

    void operator()(const Merge& edit) {
        beginCorrection(edit.from, edit.into);
        // Moves all turns at once, so endCorrection() finds the `from` slot empty and deletes it.
        db_.run("UPDATE speaker_turns SET slot_id=? WHERE run_id=? AND slot_id=?", {edit.into, run_, edit.from});
        endCorrection(edit.from, edit.into);
    }

    void operator()(const Move& edit) {
        const auto target = beginCorrection(edit.from, edit.to);
        const auto turn = std::ranges::find(before_.turns, edit.turn, &SpeakerTurn::id);
        const auto [start, end] = edit.frames;
        require(turn != before_.turns.end() && turn->speakerID == edit.from && turn->startFrame <= start &&
                    start < end && end <= turn->endFrame,
                invalidOutput);
        // What is left of the turn on either side. Moving 300 to 500 out of a turn from 0 to 1,000
        // leaves 0 to 300 and 500 to 1,000; a move that touches an edge leaves an empty range,
        // which is dropped.
        std::vector<FrameRange> remainders{{turn->startFrame, start}, {end, turn->endFrame}};
        std::erase_if(remainders, [](FrameRange range) { return range.size() == 0; });
        // Moving all that a speaker says to a new one would only lose its name.
        require(edit.to || !remainders.empty() || turnCount(edit.from) > 1, conflict);
        // The moved stretch reuses the row of the turn, so only the remainders add rows, two at
        // most.
        require(before_.turns.size() + remainders.size() <= SpeakerLimits::maximumSegments, resourceLimit);

        db_.run("UPDATE speaker_turns SET slot_id=?,start_frame=?,end_frame=? WHERE id=?",
                {target, start, end, turn->id});
        for (const auto& range : remainders)
            db_.run("INSERT INTO speaker_turns VALUES(?,?,?,?,?,?)",
                    {Uuid::random(), run_, edit.from, turn->windowID, range.start, range.end});
        endCorrection(edit.from, target);
    }

private:
    // Compares the stored catalogue revision with the one the user saw, so that a choice made from
    // an outdated list of people fails.
    void checkCatalog(std::optional<std::int64_t> seen) const {
        require(SpeakerPeopleRows::catalogRevision(db_) == seen.value_or(before_.token.catalogRevision), conflict);
    }

    void link(const Uuid& slot, const SpeakerPerson& person) {
        require(!person.deleted, notFound);
        label(slot, person.name, person.id);
    }

    // Naming a slot by any route also settles its suggestion. That there may be none is fine here,
    // so the result of dropping it is ignored.
    void label(const Uuid& slot, const std::string& name, const std::optional<Uuid>& person) {
        require(db_.run("UPDATE speaker_slots SET name=?,person_id=? WHERE run_id=? AND id=?",
                        {name, person, run_, slot}) == 1,
                notFound);
        dropSuggestion(slot);
    }

    bool dropSuggestion(const Uuid& slot) {
        return db_.run("UPDATE speaker_candidates SET rejected=1 WHERE run_id=? AND slot_id=?", {run_, slot}) == 1;
    }

    std::ptrdiff_t turnCount(const Uuid& slot) const {
        return std::ranges::count(before_.turns, slot, &SpeakerTurn::speakerID);
    }

    // Gives the slot that receives the speech.
    Uuid beginCorrection(const Uuid& from, const std::optional<Uuid>& to) {
        // A new analysis of the same recording is under way and corrections must wait for it;
        // naming edits do not pass through here.
        require(!db_.exists("SELECT 1 FROM speaker_heads WHERE published_run=? AND active_run IS NOT NULL", {run_}),
                busy);
        require(turnCount(from) > 0, conflict);
        if (to) {
            // Merging a slot into itself, into one that is not in the snapshot, or into one whose
            // person was deleted is a conflict.
            require(to != from && before_.slot(*to) && !before_.slot(*to)->personDeleted, conflict);
            return *to;
        }
        require(before_.slots.size() < SpeakerLimits::maximumSlots, resourceLimit);
        const auto added = Uuid::random();
        // The new slot starts with neither a name nor a person.
        db_.run("INSERT INTO speaker_slots(run_id,id) VALUES(?,?)", {run_, added});
        return added;
    }

    void endCorrection(const Uuid& from, const Uuid& to) {
        // The slot goes only when no turn is left in it. Suggestions of both slots go in either
        // case, because they were made for speech that has since changed.
        db_.run("DELETE FROM speaker_slots WHERE run_id=?1 AND id=?2 "
                "AND NOT EXISTS (SELECT 1 FROM speaker_turns WHERE run_id=?1 AND slot_id=?2)",
                {run_, from});
        db_.run("DELETE FROM speaker_candidates WHERE run_id=? AND slot_id IN (?,?)", {run_, from, to});
    }

    SQLiteDatabase& db_;
    const Uuid run_;
    const SpeakerAnalysisSnapshot before_;
};

} // namespace

SpeakerAnalysisSnapshot applySpeakerEdit(SQLiteDatabase& db, const SpeakerAnalysisToken& token,
                                         const SpeakerEdit& edit) {
    // The editor reads the snapshot before the visit writes anything; the revision is raised last,
    // and only if the edit did not throw.
    std::visit(Editor(db, token), edit);
    return SpeakerRunRows::raiseRevision(db, token.id);
}

} // namespace orvane
