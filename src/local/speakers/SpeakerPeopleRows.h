#pragma once

#include "core/post/ProviderSpeakerNames.h"
#include "platform/database/SQLiteDatabase.h"

// Reads the people catalogue inside the caller's transaction.
namespace orvane::SpeakerPeopleRows {

// A malformed row of speaker_people is SpeakerError::invalidProfile.
SpeakerPerson person(const SQLiteRow& row);

// The catalogue's revision and the people who are not deleted, by name. Too many are SpeakerError::resourceLimit.
ProviderSpeakerPeople peopleMetadata(SQLiteDatabase& db);

} // namespace orvane::SpeakerPeopleRows
