#include "local/speakers/SpeakerPeopleRows.h"

#include "core/speakers/SpeakerLimits.h"
#include "core/speakers/SpeakerRules.h"

namespace orvane::SpeakerPeopleRows {

SpeakerPerson person(const SQLiteRow& row) {
    const auto id = row.find<Uuid>("id");
    const auto revision = row.find<std::int64_t>("revision").value_or(0);
    require(id && revision >= 1, SpeakerError::invalidProfile);
    return {*id, SpeakerRules::validateName(row.find<std::string>("name").value_or("")), revision,
            row.find<bool>("deleted").value_or(false)};
}

ProviderSpeakerPeople peopleMetadata(SQLiteDatabase& db) {
    const auto rows = db.rows("SELECT * FROM speaker_people WHERE deleted=0 ORDER BY name,id LIMIT ?",
                              {SpeakerLimits::maximumPeople + 1});
    require(rows.size() <= SpeakerLimits::maximumPeople, SpeakerError::resourceLimit);
    ProviderSpeakerPeople catalog{
        db.value<std::int64_t>("SELECT revision FROM speaker_catalog WHERE id=1").value_or(0)};
    for (const auto& row : rows)
        catalog.people.push_back(person(row));
    return catalog;
}

} // namespace orvane::SpeakerPeopleRows
