#pragma once

#include "core/post/ProviderSpeakerNames.h"

#include <map>
#include <span>

namespace orvane {

class LocalLibrary;
class SQLiteDatabase;

// The transcript that a recording shows, also in the trash. Both block; any thread may call.
std::optional<ProviderPostPublication> providerSpeakerPublication(const LocalLibrary& library, const Uuid& recordingID);
std::vector<PostChunkText> postDocuments(const LocalLibrary& library, const Uuid& recordingID);
// The people that the speakers of a transcript can be named after, which the list keeps for the transcript shown
// alone. Blocking; any thread may call.
ProviderSpeakerPeople namingCatalog(const LocalLibrary& library);
// The whole text of each chunk of the transcripts that the recordings show, in order, read in one statement without
// decoding their sentences: what a search looks at. A chunk whose text is damaged is left out, and so is a recording
// with none. Blocking; any thread may call.
std::map<Uuid, std::vector<std::string>> publishedTexts(const LocalLibrary& library,
                                                        std::span<const Uuid> recordingIDs);

// The chunks' job, coverage and naming, without their text.
ProviderPostPublication outlineOf(const ProviderPostPublication& publication);

// Reads the transcripts of a list of recordings, again and again: one that has not changed since the last list is not
// decoded again. Only one of them is kept whole, with the people that its speakers can be named after; the others are
// outlined, with their names. Blocking, and not thread-safe.
class PublishedTranscripts {
public:
    struct Listed {
        // Its publication is outlined unless `whole`.
        ProviderSpeakerPresentation presentation;
        bool whole = false;
        bool hasText = false;
    };

    // Of those recordings that have one. A transcript that is damaged is logged and left out, so that it does not
    // take the whole list with it.
    std::map<Uuid, Listed> presentations(const LocalLibrary& library, std::span<const Uuid> recordingIDs,
                                         const std::optional<Uuid>& whole);

private:
    struct Known {
        explicit Known(const ProviderPostPublication& publication);
        Known(const ProviderSpeakerScope& scope, const std::vector<PostChunkOutline>& outlines);

        ProviderPostPublication outline;
        std::optional<std::vector<ProviderSpeakerTarget>> targets;
        bool hasText = false;
        std::optional<ProviderPostPublication> whole;
    };

    // From the chunks' outlines unless `whole`, or where one has none; nothing where the transcript is damaged.
    static std::optional<Known> read(SQLiteDatabase& db, const Uuid& id, bool whole);

    std::map<Uuid, Known> lastRead_;
};

} // namespace orvane
