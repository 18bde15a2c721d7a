/*
 * Guards the speaker tables: calls that depend on a recording's audio check it first, then do
 * their work in one database read or write through SpeakerRunRows and SpeakerPeopleRows. Tokens
 * and revisions are compared inside that transaction, so a caller with an old view gets an error
 * instead of changing newer data. Under mutex_ lie the maintenance flag, the list of registered
 * operations and the stamps of verified audio. forget() uses the first two to shut out new
 * operations, stop those that run and wait until they are gone.
 */
#include "local/speakers/SpeakerStore.h"

#include "base/Error.h"
#include "base/Sha256.h"
#include "core/speakers/SoloSpeech.h"
#include "core/speakers/SpeakerError.h"
#include "local/speakers/SpeakerPeopleRows.h"
#include "local/speakers/SpeakerRunRows.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

using enum SpeakerError;

// Both bounds on the length are inclusive, and the clip's slot must be the only one that speaks in
// it according to the turns as they are now.
void checkClip(const SpeakerClip& clip, const SpeakerAnalysisSnapshot& analysis) {
    const auto& frames = clip.frames;
    require(frames.start >= 0 && frames.start < frames.end && frames.size() >= SpeakerMatching::minimumCleanFrames &&
                frames.size() <= SpeakerLimits::windowFrames &&
                SpeakerRules::soleSpeaker(frames, analysis.turns) == clip.slotID,
            noCleanSpeech);
}

// Gives the person whose voice it is to be.
SpeakerPerson checkIntent(SQLiteDatabase& db, const SpeakerRememberIntent& intent) {
    // Works within the caller's transaction, so that the token, person, slot and turns are all
    // judged in one state. Missing consent or an old catalog gives noCleanSpeech; a person
    // changed, deleted or no longer linked to the slot gives conflict.
    require(intent.consent && SpeakerPeopleRows::catalogRevision(db) == intent.clip.catalogRevision, noCleanSpeech);
    const auto analysis = SpeakerRunRows::current(db, intent.clip.token);
    auto person = SpeakerPeopleRows::person(db, intent.personID);
    const auto* slot = analysis.slot(intent.clip.slotID);
    require(!person.deleted && person.revision == intent.personRevision && slot && slot->personID == person.id,
            conflict);
    checkClip(intent.clip, analysis);
    return person;
}

} // namespace

SpeakerCatalog SpeakerStore::catalog() const {
    return library_->database().read(SpeakerPeopleRows::catalog);
}

std::set<Uuid> SpeakerStore::recordingIDs(const Uuid& personID) const {
    return library_->database().read([&](SQLiteDatabase& db) { return SpeakerPeopleRows::recordingIDs(db, personID); });
}

SpeakerPerson SpeakerStore::createPerson(std::string_view name) {
    return library_->database().write([&](SQLiteDatabase& db) { return SpeakerPeopleRows::create(db, name); });
}

SpeakerPerson SpeakerStore::renamePerson(const Uuid& id, std::string_view name, std::int64_t revision) {
    return library_->database().write(
        [&](SQLiteDatabase& db) { return SpeakerPeopleRows::rename(db, id, name, revision); });
}

// Must not be called by a thread that holds a registration, because the wait at the end would not
// finish.
SpeakerPerson SpeakerStore::forget(const Uuid& id, std::int64_t revision, bool deletePerson) {
    {
        const std::scoped_lock lock(mutex_);
        require(!std::exchange(maintenance_, true), busy);
    }
    // Set up only after the flag has been won, so a second caller that fails with busy does not
    // clear it for the first.
    const ScopeExit endMaintenance([this] {
        const std::scoped_lock lock(mutex_);
        maintenance_ = false;
    });
    // Runs are cancelled in the same write that forgets the person, before the operations that
    // feed them are told to stop.
    auto person = library_->database().write([&](SQLiteDatabase& db) {
        SpeakerRunRows::cancelAll(db);
        return SpeakerPeopleRows::forget(db, id, revision, deletePerson);
    });

    // Declared after endMaintenance and so released before it, which leaves mutex_ free for that
    // handler to lock.
    std::unique_lock lock(mutex_);
    for (auto& operation : operations_)
        operation.request_stop();
    // The wait gives up mutex_ meanwhile, so that ending operations can remove themselves. The
    // maintenance flag stays set, so none can join.
    operationEnded_.wait(lock, [this] { return operations_.empty(); });
    return person;
}

std::optional<SpeakerAnalysisSnapshot> SpeakerStore::published(const Uuid& recordingID, const std::stop_token& stop) {
    auto analysis =
        library_->database().read([&](SQLiteDatabase& db) { return SpeakerRunRows::published(db, recordingID); });
    // Changed or missing audio makes this throw; an empty result means only that no run is shown.
    if (analysis)
        checkAudio(analysis->token.source, stop);
    return analysis;
}

SpeakerAnalysisSnapshot SpeakerStore::edit(const SpeakerAnalysisToken& token, const SpeakerEdit& edit) {
    if (std::holds_alternative<SpeakerEdits::Merge>(edit) || std::holds_alternative<SpeakerEdits::Move>(edit))
        requireNoMaintenance();
    checkAudio(token.source);
    return library_->database().write([&](SQLiteDatabase& db) { return applySpeakerEdit(db, token, edit); });
}

std::optional<std::string> SpeakerStore::confirmedName(const Uuid& recordingID, std::string_view fingerprint,
                                                       std::optional<double> start, std::optional<double> end,
                                                       bool clockTrusted) {
    // An untrusted clock, no shown analysis, other audio, no matching speaker and a slot without a
    // name all give no name.
    const auto analysis = clockTrusted ? published(recordingID) : std::nullopt;
    if (!analysis || analysis->token.source.fingerprint != fingerprint)
        return std::nullopt;
    const auto speaker = SpeakerRules::mappedSpeaker(start, end, true, analysis->turns);
    const auto* slot = speaker ? analysis->slot(*speaker) : nullptr;
    return slot ? slot->name : std::nullopt;
}

SpeakerRememberIntent SpeakerStore::rememberIntent(const SpeakerAnalysisToken& token, const Uuid& slotID,
                                                   FrameRange frames, bool consent) {
    checkAudio(token.source);
    return library_->database().read([&](SQLiteDatabase& db) {
        const auto linked =
            db.value<Uuid>("SELECT person_id FROM speaker_slots WHERE run_id=? AND id=?", {token.id, slotID});
        require(linked.has_value(), noCleanSpeech);
        // Revisions are read in the same transaction as the link, and the intent is checked before
        // it is given out. It can still go stale later, which is why the checks are repeated.
        const SpeakerRememberIntent intent{{token, slotID, frames, SpeakerPeopleRows::catalogRevision(db)},
                                           *linked,
                                           SpeakerPeopleRows::person(db, *linked).revision,
                                           consent};
        checkIntent(db, intent);
        return intent;
    });
}

std::shared_ptr<SpeakerAudioDescriptor> SpeakerStore::audio(const Uuid& recordingID, const std::stop_token& stop) {
    auto descriptor = library_->ownedAudioDescriptor(recordingID, false);
    std::unique_lock lock(mutex_);
    // A stamp that differs from the one noted means that the file has changed, so it counts as
    // unknown and validate() gets true.
    const bool known = verified_.contains(recordingID) && verified_.at(recordingID) == descriptor->stamp();
    // The lock is not held while the audio is validated, so other callers need not wait for that.
    lock.unlock();
    descriptor->validate(!known, stop);
    lock.lock();
    // Reached only if validate() did not throw, so a failed file is not noted as verified.
    verified_[recordingID] = descriptor->stamp();
    return descriptor;
}

ScopeExit SpeakerStore::registerOperation(std::stop_source stop, std::int64_t catalogRevision) {
    std::unique_lock lock(mutex_);
    require(!maintenance_, conflict);
    // The iterator is kept for the erase, so operations_ must be a container whose iterators
    // survive other inserts and erases.
    ScopeExit registration([this, entry = operations_.insert(operations_.end(), std::move(stop))] {
        const std::scoped_lock endLock(mutex_);
        operations_.erase(entry);
        operationEnded_.notify_all();
    });
    // Needed before the check below: if that throws, the registration is undone at once, and its
    // handler locks mutex_ itself.
    lock.unlock();
    // Checked after registering, not before. A forget() that comes earlier shows in the revision,
    // and one that comes later finds the operation in the list and stops it.
    require(library_->database().read(SpeakerPeopleRows::catalogRevision) == catalogRevision, conflict);
    return registration;
}

SpeakerAnalysisToken SpeakerStore::reserve(const SpeakerSource& source, const std::string& modelDigest) {
    requireNoMaintenance();
    require(isSha256Hex(modelDigest), busy);
    checkAudio(source);
    return library_->database().write(
        [&](SQLiteDatabase& db) { return SpeakerRunRows::reserve(db, source, modelDigest); });
}

SpeakerAnalysisToken SpeakerStore::append(const SpeakerAnalysisToken& token, const SpeakerWindow& window,
                                          const WindowTurns& added) {
    // Repeated for each window, so that a recording that is changed or put in the trash midway
    // ends the run.
    checkAudio(token.source);
    return library_->database().write(
        [&](SQLiteDatabase& db) { return SpeakerRunRows::append(db, token, window, added); });
}

SpeakerAnalysisSnapshot SpeakerStore::publish(const SpeakerAnalysisToken& token) {
    checkAudio(token.source);
    return library_->database().write([&](SQLiteDatabase& db) { return SpeakerRunRows::publish(db, token); });
}

// The audio is not checked, so a run can be cancelled even when its recording is no longer valid.
void SpeakerStore::cancel(const Uuid& runID) {
    library_->database().write([&](SQLiteDatabase& db) { SpeakerRunRows::cancel(db, runID); });
}

void SpeakerStore::validateComparison(const SpeakerClip& clip) {
    checkAudio(clip.token.source);
    library_->database().read([&](SQLiteDatabase& db) {
        const auto analysis = SpeakerRunRows::current(db, clip.token);
        // Unlike checkIntent, an old catalog is a conflict here, and neither consent nor a linked
        // person is asked for.
        require(SpeakerPeopleRows::catalogRevision(db) == clip.catalogRevision, conflict);
        checkClip(clip, analysis);
    });
}

void SpeakerStore::validateRemember(const SpeakerRememberIntent& intent) {
    checkAudio(intent.clip.token.source);
    library_->database().read([&](SQLiteDatabase& db) { checkIntent(db, intent); });
}

void SpeakerStore::commitProfile(const SpeakerRememberIntent& intent, std::span<const float> vector,
                                 std::string_view featureDigest, const std::stop_token& stop) {
    checkAudio(intent.clip.token.source, stop);
    library_->database().write([&](SQLiteDatabase& db) {
        // The intent is checked in the same transaction that writes, so nothing can change between
        // the two.
        SpeakerPeopleRows::addVoiceprint(db, checkIntent(db, intent), vector, featureDigest);
        // Still inside the write, so that a stop that came during it ends it with an exception and
        // not as a success.
        throwIfCancelled(stop);
    });
}

// The database is asked first; only then is the file opened and its own source compared with the
// one expected.
void SpeakerStore::checkAudio(const SpeakerSource& source, const std::stop_token& stop) {
    library_->database().read([&](SQLiteDatabase& db) { SpeakerRunRows::checkSource(db, source); });
    require(audio(source.recordingID, stop)->source() == source, invalidSource);
}

// Holds only for the moment of the call, as a forget() may begin right after it.
void SpeakerStore::requireNoMaintenance() const {
    const std::scoped_lock lock(mutex_);
    require(!maintenance_, busy);
}

} // namespace orvane
