#pragma once

#include "core/speakers/SpeakerAnalysis.h"
#include "platform/database/SQLiteDatabase.h"

#include <set>

// The people and their voiceprints, within the caller's transaction. Fails with SpeakerError.
namespace orvane::SpeakerPeopleRows {

// Every change below raises it, which makes all suggestions stale.
std::int64_t catalogRevision(SQLiteDatabase& db);

// Those who are not deleted, by name and id.
std::vector<SpeakerPerson> people(SQLiteDatabase& db);
SpeakerCatalog catalog(SQLiteDatabase& db);
// Also a deleted one.
SpeakerPerson person(SQLiteDatabase& db, const Uuid& id);
// The recordings outside the trash whose published analysis or current transcript names the person.
std::set<Uuid> recordingIDs(SQLiteDatabase& db, const Uuid& personID);

SpeakerPerson create(SQLiteDatabase& db, std::string_view name);
// Both fail with conflict unless `revision` is the person's.
SpeakerPerson rename(SQLiteDatabase& db, const Uuid& id, std::string_view name, std::int64_t revision);
// Removes every voiceprint. A deleted person keeps a row, so that what names them stays valid.
SpeakerPerson forget(SQLiteDatabase& db, const Uuid& id, std::int64_t revision, bool deletePerson);
void addVoiceprint(SQLiteDatabase& db, const SpeakerPerson& owner, std::span<const float> vector,
                   std::string_view featureDigest);

} // namespace orvane::SpeakerPeopleRows
