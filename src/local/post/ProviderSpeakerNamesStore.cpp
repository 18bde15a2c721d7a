/*
 * Stores the names users give to speaker labels in a published transcription, and reads them back.
 * Reads first confirm that the recording is still the one the publication describes, then match
 * stored rows to the publication's speaker targets. save repeats that reading inside its own write
 * and goes ahead only if nothing the user saw has changed, using revision numbers for the
 * comparison. Each public operation does its database reading in one call on the queue, so the
 * parts it returns belong together.
 */
#include "local/post/ProviderSpeakerNamesStore.h"

#include "base/Numbers.h"
#include "base/Text.h"
#include "core/post/ProviderSpeakerNamesRules.h"
#include "core/speakers/SpeakerRules.h"
#include "core/summary/SummaryManifest.h"
#include "local/library/LocalLibrary.h"
#include "local/post/PostJobRows.h"
#include "local/speakers/SpeakerPeopleRows.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

using enum ProviderSpeakerNamesError;

// Of one recording, over all its jobs.
constexpr int maximumRows = 16384;

// Fails with conflict when the recording is deleted, its name epoch has moved on, or its audio has
// another fingerprint. Names are tied to all three, so any change makes what the caller holds
// stale.
void checkSource(SQLiteDatabase& db, const ProviderSpeakerScope& scope) {
    require(db.exists("SELECT 1 FROM recordings r JOIN audio_assets a ON a.recording_id=r.id "
                      "WHERE r.id=? AND r.deleted_at IS NULL AND r.provider_name_epoch=? AND a.fingerprint=?",
                      {scope.recordingID, scope.recordingEpoch, scope.fingerprint}),
            conflict);
}

std::optional<ProviderSpeakerKey> keyOf(const SQLiteRow& row, const ProviderSpeakerScope& scope) {
    const auto job = row.find<Uuid>("origin_job");
    const auto chunk = row.find<Uuid>("chunk_id");
    const auto attempt = row.find<Uuid>("attempt_id");
    const auto revision = row.find<std::int64_t>("configuration_revision");
    const auto label = row.find<std::string>("raw_label");
    // A row whose key cannot be read matches no target, so it is passed over instead of failing
    // the whole read.
    if (!job || !chunk || !attempt || !revision || !label)
        return std::nullopt;
    return ProviderSpeakerKey(scope, {*job, *chunk, *attempt, *revision}, *label);
}

ProviderSpeakerAlias aliasOf(const SQLiteRow& row, ProviderSpeakerKey key) {
    const auto revision = row.find<std::int64_t>("revision").value_or(0);
    const auto person = row.find<Uuid>("person_id");
    // find gives nothing both for NULL and for a value it cannot read. NULL means a name typed by
    // hand; an unreadable id is an error. Revisions start at 1, as 0 stands for a name not yet
    // stored.
    require(revision >= 1 && (person || row["person_id"].isNull()), invalidTarget);
    // With the LEFT JOIN, a person whose row is gone yields NULL here and counts as deleted. A
    // name without a person never does.
    return {std::move(key), SpeakerRules::validateName(row.find<std::string>("name").value_or("")), person,
            person && row.find<bool>("person_deleted").value_or(true), revision};
}

std::vector<ProviderSpeakerAlias> readAliases(SQLiteDatabase& db, const ProviderSpeakerScope& scope,
                                              const std::vector<ProviderSpeakerTarget>& targets) {
    // Each target is taken out of the set when its row is found, so it gets at most one alias.
    // With targets A and B and rows A, C, A, only the first A is returned and B stays unnamed.
    // Rows that match no target are dropped before aliasOf could reject them.
    std::set<ProviderSpeakerKey> unnamed;
    for (const auto& target : targets)
        unnamed.insert(target.id);
    std::vector<ProviderSpeakerAlias> aliases;
    for (const auto& row : db.rows("SELECT n.*,p.deleted AS person_deleted FROM provider_speaker_names n "
                                   "LEFT JOIN speaker_people p ON p.id=n.person_id "
                                   "WHERE n.recording_id=? AND n.fingerprint=? AND n.published_job=? "
                                   "ORDER BY n.origin_job,n.chunk_id,n.attempt_id,n.raw_label LIMIT ?",
                                   {scope.recordingID, scope.fingerprint, scope.publishedJobID, maximumRows}))
        if (auto key = keyOf(row, scope); key && unnamed.erase(*key))
            aliases.push_back(aliasOf(row, std::move(*key)));
    return aliases;
}

ProviderSpeakerNamesSnapshot readSnapshot(SQLiteDatabase& db, const ProviderPostPublication& publication,
                                          const std::vector<ProviderSpeakerTarget>& targets) {
    // Comes first so that names and people are not read for a recording that has changed.
    checkSource(db, publication.scope());
    return {publication,
            targets,
            readAliases(db, publication.scope(), targets),
            {SpeakerPeopleRows::catalogRevision(db), SpeakerPeopleRows::people(db)}};
}

ProviderSpeakerNamesSnapshot readSnapshot(SQLiteDatabase& db, const ProviderPostPublication& publication) {
    return readSnapshot(db, publication, ProviderSpeakerNamesRules::targets(publication));
}

// An intent carries either a typed name or a person, not both. A person must still be in the
// catalog at the revision the user saw; a missing revision is a conflict too. The person's current
// name is what gets stored in the row.
std::string chosenName(const ProviderSpeakerNameIntent& intent, const ProviderSpeakerPeople& catalog) {
    if (!intent.personID) {
        require(intent.name && !intent.personRevision, invalidTarget);
        return SpeakerRules::validateName(*intent.name);
    }
    const auto person = std::ranges::find(catalog.people, *intent.personID, &SpeakerPerson::id);
    require(!intent.name && person != catalog.people.end() && intent.personRevision == person->revision, conflict);
    return person->name;
}

void writeName(SQLiteDatabase& db, const ProviderSpeakerNameIntent& intent, const std::string& name) {
    const auto& key = intent.key;
    // Only a new name adds a row, so replacing one is allowed even at the limit. With 16383 rows a
    // new name still fits and makes 16384; the next new one fails with resourceLimit.
    require(intent.aliasRevision > 0 ||
                db.value<int>("SELECT COUNT(*) FROM provider_speaker_names WHERE recording_id=?", {key.recordingID}) <
                    maximumRows,
            resourceLimit);
    // The values are bound by position, so their order has to follow the table's columns. The
    // revision goes up by one with each save: a first name comes in with 0 and is stored as 1.
    db.run("INSERT OR REPLACE INTO provider_speaker_names VALUES(?,?,?,?,?,?,?,?,?,?,?)",
           {key.recordingID, key.fingerprint, key.publishedJobID, key.originJobID, key.chunkID, key.attemptID,
            key.configurationRevision, Blob{key.rawLabel}, name, intent.personID, intent.aliasRevision + 1});
}

} // namespace

ProviderSpeakerNamesStore::ProviderSpeakerNamesStore(const LocalLibrary& library) : database_(library.database()) {}

std::optional<ProviderSpeakerNamesSnapshot> ProviderSpeakerNamesStore::snapshot(const Uuid& recordingID) const {
    return database_.read([&](SQLiteDatabase& db) {
        return PostJobRows::publication(db, recordingID).transform([&](const auto& publication) {
            return readSnapshot(db, publication);
        });
    });
}

std::optional<ProviderSpeakerNamesSnapshot> ProviderSpeakerNamesStore::snapshot(const Uuid& recordingID,
                                                                                std::vector<PostChunkText> documents,
                                                                                std::string_view version) const {
    return database_.read([&](SQLiteDatabase& db) -> std::optional<ProviderSpeakerNamesSnapshot> {
        const auto scope = PostJobRows::publishedScope(db, recordingID);
        // The caller's documents are used only if they belong to the version that is published
        // now; otherwise there is no snapshot, and no error either.
        if (!scope || scope->version() != version)
            return std::nullopt;
        return readSnapshot(db, ProviderPostPublication(*scope, std::move(documents)));
    });
}

void ProviderSpeakerNamesStore::save(const ProviderSpeakerNameIntent& intent, const std::stop_token& stop) const {
    // Needs no database, so a malformed key is refused before waiting for the write.
    ProviderSpeakerNamesRules::validate(intent.key);
    database_.write([&](SQLiteDatabase& db) {
        // Checked when the write's turn comes, since the caller may have given up while it waited.
        // The token is not looked at after this.
        throwIfCancelled(stop);
        const auto publication = PostJobRows::publication(db, intent.scope.recordingID);
        require(publication && publication->scope() == intent.scope, conflict);
        // Read again inside the write, so that no other write can come between these checks and
        // the new row.
        const auto current = readSnapshot(db, *publication);
        const auto* alias = current.alias(intent.key);
        // The speaker must still be a target, and both the people catalog and this name must be as
        // the user saw them. If the stored alias is at revision 4, an intent made from revision 3
        // is a conflict, not an overwrite. The INT64_MAX bound keeps the increment in writeName
        // from overflowing.
        require(std::ranges::find(current.targets, intent.key, &ProviderSpeakerTarget::id) != current.targets.end() &&
                    current.catalog.revision == intent.catalogRevision &&
                    (alias ? alias->revision : 0) == intent.aliasRevision && intent.aliasRevision < INT64_MAX,
                conflict);
        writeName(db, intent, chosenName(intent, current.catalog));
    });
}

std::vector<ProviderSpeakerAnnotation> ProviderSpeakerNamesStore::annotations(const SummaryManifest& manifest) const {
    if (manifest.kind != SummarySourceKind::post)
        return {};
    // The manifest's version has the form job id, slash, job revision.
    const auto version = text::split(manifest.version, "/");
    require(version.size() == 2, invalidTarget);
    const auto job = Uuid::parse(version[0]);
    const auto revision = parseNumber<std::int64_t>(version[1]);
    // An unparsed revision is an empty optional, which compares less than 0 and so fails here as
    // well.
    require(job && revision >= 0, invalidTarget);
    const auto [publication, aliases] = database_.read([&](SQLiteDatabase& db) {
        // Asks for the job the manifest names, since the summary was made from that one. Its
        // revision and audio must also match, or the annotations would describe another text.
        const auto found = PostJobRows::publication(db, manifest.recordingID, job);
        require(found && found->scope().jobRevision == revision &&
                    found->scope().fingerprint == manifest.audioFingerprint,
                conflict);
        checkSource(db, found->scope());
        return std::pair(*found, readAliases(db, found->scope(), ProviderSpeakerNamesRules::targets(*found)));
    });
    // Works on the copies taken above, so the database is not held while the annotations are
    // built.
    return ProviderSpeakerNamesRules::annotations(publication, aliases, manifest);
}

ProviderSpeakerPresentation ProviderSpeakerNamesStore::presentation(SQLiteDatabase& db,
                                                                    const ProviderPostPublication& publication) {
    return presentation(db, publication, ProviderSpeakerNamesRules::targets(publication));
}

ProviderSpeakerPresentation ProviderSpeakerNamesStore::presentation(SQLiteDatabase& db,
                                                                    const ProviderPostPublication& publication,
                                                                    const std::vector<ProviderSpeakerTarget>& targets) {
    // Names are an addition to the transcript: if they cannot be read, or the source has changed,
    // the publication is still shown, just without them.
    try {
        return {publication, readSnapshot(db, publication, targets)};
    } catch (const std::runtime_error&) {
        return {publication, std::nullopt};
    }
}

} // namespace orvane
