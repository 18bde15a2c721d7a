/*
 * Keeps the people and their voiceprints in SQLite and hands them out as checked values. Reads
 * pass each row through personOf() or templateOf(), which refuse damaged ones. Every change also
 * goes through raiseCatalogRevision(), and changes to an existing person first pass
 * raisePersonRevision(), which compares the caller's revision. A voiceprint carries a revision of
 * its owner, and catalog() skips it once the two differ.
 */
#include "local/speakers/SpeakerPeopleRows.h"

#include "base/Bytes.h"
#include "base/Error.h"
#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"
#include "core/speakers/SpeakerRules.h"

#include <bit>
#include <cstring>

namespace orvane::SpeakerPeopleRows {

namespace {

using enum SpeakerError;

static_assert(std::endian::native == std::endian::little, "voiceprints are stored as they lie in memory");

SpeakerPerson personOf(const SQLiteRow& row) {
    const auto id = row.find<Uuid>("id");
    require(id && row.find<std::int64_t>("revision") >= 1, invalidProfile);
    return {*id, SpeakerRules::validateName(row.get<std::string>("name")), row.get<std::int64_t>("revision"),
            row.get<bool>("deleted")};
}

SpeakerVoiceTemplate templateOf(const SQLiteRow& row) {
    const auto bytes = row.get<std::string>("vector");
    std::vector<float> vector(SpeakerLimits::embeddingDimensions);
    // The size has to be checked before the copy below, which would otherwise write past the
    // vector or leave its end at zero.
    require(bytes.size() == bytesOf(vector).size() && isSha256Hex(row.get<std::string>("model")) &&
                row.get<std::string>("preprocessing") == SpeakerLimits::preprocessing,
            invalidProfile);
    std::memcpy(vector.data(), bytes.data(), bytes.size());
    return {row.get<Uuid>("person_id"), row.get<std::int64_t>("person_revision"), row.get<std::string>("model"),
            row.get<std::string>("preprocessing"), SpeakerMatching::normalized(vector)};
}

// Running analyses then fail at their next step, since verifiedRun() compares this revision, and
// the second update rejects the suggestions stored so far. Stops at INT64_MAX, beyond which SQLite
// would turn the sum into a floating-point number.
void raiseCatalogRevision(SQLiteDatabase& db) {
    require(catalogRevision(db) < INT64_MAX, resourceLimit);
    db.run("UPDATE speaker_catalog SET revision=revision+1 WHERE id=1");
    db.run("UPDATE speaker_candidates SET rejected=1");
}

void raisePersonRevision(SQLiteDatabase& db, const Uuid& id, std::int64_t revision) {
    // Check and change are one statement: given revision 3, the row moves to 4 only if it still
    // holds 3 and is not deleted. No changed row means conflict, also for an unknown person.
    require(revision >= 1 && revision < INT64_MAX &&
                db.run("UPDATE speaker_people SET revision=revision+1 WHERE id=? AND revision=? AND deleted=0",
                       {id, revision}) == 1,
            conflict);
    raiseCatalogRevision(db);
}

} // namespace

std::int64_t catalogRevision(SQLiteDatabase& db) {
    return db.value<std::int64_t>("SELECT revision FROM speaker_catalog WHERE id=1").value_or(0);
}

std::vector<SpeakerPerson> people(SQLiteDatabase& db) {
    std::vector<SpeakerPerson> result;
    // One row more than allowed is asked for, so that too many people are noticed without reading
    // them all.
    for (const auto& row : db.rows("SELECT * FROM speaker_people WHERE deleted=0 ORDER BY name,id LIMIT ?",
                                   {SpeakerLimits::maximumPeople + 1}))
        result.push_back(personOf(row));
    require(result.size() <= SpeakerLimits::maximumPeople, resourceLimit);
    return result;
}

SpeakerCatalog catalog(SQLiteDatabase& db) {
    constexpr auto templateLimit = SpeakerLimits::maximumPeople * SpeakerLimits::maximumTemplates;
    SpeakerCatalog result{catalogRevision(db), people(db)};
    std::ranges::sort(result.people, {}, &SpeakerPerson::id);
    for (const auto& row : db.rows("SELECT p.* FROM speaker_profiles p JOIN speaker_people s ON s.id=p.person_id "
                                   "WHERE s.deleted=0 AND s.revision=p.person_revision ORDER BY p.id LIMIT ?",
                                   {templateLimit + 1}))
        result.templates.push_back(templateOf(row));
    require(result.templates.size() <= templateLimit, resourceLimit);
    return result;
}

SpeakerPerson person(SQLiteDatabase& db, const Uuid& id) {
    const auto row = db.firstRow("SELECT * FROM speaker_people WHERE id=?", {id});
    require(row.has_value(), notFound);
    return personOf(*row);
}

std::set<Uuid> recordingIDs(SQLiteDatabase& db, const Uuid& personID) {
    if (person(db, personID).deleted)
        return {};
    // The second half looks at one job per recording: complete ones sort first, then the newest. A
    // complete job thus wins over a later failed one. UNION drops recordings that are found both
    // ways.
    const auto ids = db.column<Uuid>(R"(
        SELECT r.id FROM recordings r JOIN speaker_heads h ON h.recording_id=r.id
        JOIN speaker_slots s ON s.run_id=h.published_run
        WHERE r.deleted_at IS NULL AND s.person_id=?1
        UNION
        SELECT r.id FROM recordings r JOIN provider_speaker_names n ON n.recording_id=r.id
        WHERE r.deleted_at IS NULL AND n.person_id=?1 AND n.published_job=(
            SELECT id FROM post_jobs WHERE recording_id=r.id
            ORDER BY (status='complete') DESC,created_at DESC,id LIMIT 1))",
                                     {personID});
    return {ids.begin(), ids.end()};
}

SpeakerPerson create(SQLiteDatabase& db, std::string_view name) {
    const auto accepted = SpeakerRules::validateName(name);
    require(db.value<std::size_t>("SELECT count(*) FROM speaker_people WHERE deleted=0") < SpeakerLimits::maximumPeople,
            resourceLimit);
    const auto id = Uuid::random();
    db.run("INSERT INTO speaker_people VALUES(?,?,1,0)", {id, accepted});
    raiseCatalogRevision(db);
    return person(db, id);
}

SpeakerPerson rename(SQLiteDatabase& db, const Uuid& id, std::string_view name, std::int64_t revision) {
    const auto accepted = SpeakerRules::validateName(name);
    // Goes first, as it refuses a stale revision before anything is written. It leaves the person
    // at revision + 1, which the voiceprints must take over below, or catalog() would no longer
    // find them.
    raisePersonRevision(db, id, revision);
    db.run("UPDATE speaker_people SET name=? WHERE id=?", {accepted, id});
    db.run("UPDATE speaker_profiles SET person_revision=? WHERE person_id=?", {revision + 1, id});
    return person(db, id);
}

SpeakerPerson forget(SQLiteDatabase& db, const Uuid& id, std::int64_t revision, bool deletePerson) {
    // Has to come before the row is marked, because it accepts only a person who is not deleted.
    // With `deletePerson` false the person stays, without voiceprints.
    raisePersonRevision(db, id, revision);
    db.run("UPDATE speaker_people SET deleted=? WHERE id=?", {deletePerson, id});
    db.run("DELETE FROM speaker_profiles WHERE person_id=?", {id});
    return person(db, id);
}

void addVoiceprint(SQLiteDatabase& db, const SpeakerPerson& owner, std::span<const float> vector,
                   std::string_view featureDigest) {
    require(isSha256Hex(featureDigest), invalidModel);
    const auto unit = SpeakerMatching::normalized(vector);
    require(db.value<std::size_t>("SELECT count(*) FROM speaker_profiles WHERE person_id=?", {owner.id}) <
                SpeakerLimits::maximumTemplates,
            resourceLimit);
    // Stored under the owner's revision as passed in, so `owner` has to be current for catalog()
    // to include it. The person's own revision does not move, so earlier voiceprints stay valid.
    db.run("INSERT INTO speaker_profiles VALUES(?,?,?,?,?,?)",
           {Uuid::random(), owner.id, owner.revision, featureDigest, SpeakerLimits::preprocessing,
            Blob{std::string(bytesOf(unit))}});
    raiseCatalogRevision(db);
}

} // namespace orvane::SpeakerPeopleRows
