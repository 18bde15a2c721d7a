#pragma once

#include "base/Error.h"
#include "core/post/ProviderPostPublication.h"
#include "core/speakers/SpeakerPerson.h"

// The names that the user gives to the speaker labels of a provider.
namespace orvane {

ORVANE_ENUM(ProviderSpeakerNamesError, invalidTarget, resourceLimit, conflict, unavailable);

// One label of one attempt at one chunk: the same label in the next chunk may be somebody else.
struct ProviderSpeakerKey {
    ProviderSpeakerKey(const ProviderSpeakerScope& scope, const TranscriptOrigin& origin, std::string label)
        : recordingID(scope.recordingID),
          fingerprint(scope.fingerprint),
          publishedJobID(scope.publishedJobID),
          originJobID(origin.jobID),
          chunkID(origin.chunkID),
          attemptID(origin.attemptID),
          configurationRevision(origin.configurationRevision),
          rawLabel(std::move(label)) {}

    auto operator<=>(const ProviderSpeakerKey&) const = default;

    Uuid recordingID;
    std::string fingerprint;
    Uuid publishedJobID;
    Uuid originJobID;
    Uuid chunkID;
    Uuid attemptID;
    std::int64_t configurationRevision;
    std::string rawLabel;
};

// A label that can be named.
struct ProviderSpeakerTarget {
    ProviderSpeakerKey id;

    bool operator==(const ProviderSpeakerTarget&) const = default;
};

struct ProviderSpeakerAlias {
    ProviderSpeakerKey key;
    std::string name;
    // The person that the name was taken from. The name outlives the person.
    std::optional<Uuid> personID;
    bool personDeleted = false;
    std::int64_t revision = 1;

    bool operator==(const ProviderSpeakerAlias&) const = default;
};

struct ProviderSpeakerPeople {
    std::int64_t revision = 0;
    std::vector<SpeakerPerson> people;

    bool operator==(const ProviderSpeakerPeople&) const = default;
};

// What a naming view works from.
struct ProviderSpeakerNamesSnapshot {
    ProviderPostPublication publication;
    std::vector<ProviderSpeakerTarget> targets;
    std::vector<ProviderSpeakerAlias> aliases;
    ProviderSpeakerPeople catalog;

    // Null while the label has no name.
    const ProviderSpeakerAlias* alias(const ProviderSpeakerKey& key) const {
        const auto found = std::ranges::find(aliases, key, &ProviderSpeakerAlias::key);
        return found == aliases.end() ? nullptr : &*found;
    }

    bool operator==(const ProviderSpeakerNamesSnapshot&) const = default;
};

// What a transcript view shows.
struct ProviderSpeakerPresentation {
    ProviderPostPublication publication;
    // Absent in the trash, and when the names could not be read.
    std::optional<ProviderSpeakerNamesSnapshot> names;

    bool operator==(const ProviderSpeakerPresentation&) const = default;
};

// One edit, with the revisions that the user saw. It has either a typed name, or a person and their revision.
struct ProviderSpeakerNameIntent {
    ProviderSpeakerScope scope;
    ProviderSpeakerKey key;
    // 0 when the label had no name.
    std::int64_t aliasRevision = 0;
    std::int64_t catalogRevision = 0;
    std::optional<Uuid> personID;
    std::optional<std::int64_t> personRevision;
    std::optional<std::string> name;
};

// A sentence of a named speaker in the source of a summary.
struct ProviderSpeakerAnnotation {
    std::string label;
    std::string name;
    bool personDeleted = false;
    // The chunk, and the bytes of its full text.
    std::string origin;
    std::int64_t sourceStart = 0;
    std::int64_t sourceEnd = 0;

    bool operator==(const ProviderSpeakerAnnotation&) const = default;
};

} // namespace orvane
