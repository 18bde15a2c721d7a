/*
 * Turns the published transcripts in the database into what a list of recordings shows, decoding
 * as little as it can. The free functions each make one read of the library's database, while the
 * class keeps its last results in lastRead_ and reuses an entry only if the job's scope and count
 * of finished chunks still match. Where they don't, it reads the chunks' outlines, or the full
 * text if that is wanted or an outline is lacking. Speaker names are looked up anew on each call,
 * also for a reused entry. Since presentations() empties and then replaces the cache, calls on one
 * object must not overlap.
 */
#include "local/post/PublishedTranscripts.h"

#include "base/Log.h"
#include "core/post/ProviderSpeakerNamesRules.h"
#include "local/library/LocalLibrary.h"
#include "local/post/PostJobRows.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/speakers/SpeakerPeopleRows.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

// Discarding chunks does not raise the job's revision, so they are counted too.
bool isCurrent(SQLiteDatabase& db, const ProviderPostPublication& publication) {
    // The cached outline holds one document per chunk, so five documents against a count of three
    // mean that chunks were discarded and the entry is stale.
    const auto& scope = publication.scope();
    return PostJobRows::publishedScope(db, scope.recordingID) == scope &&
           PostJobRows::finishedChunkCount(db, scope.publishedJobID) == std::ssize(publication.documents());
}

std::optional<ProviderPostPublication> readUndamaged(SQLiteDatabase& db, const Uuid& recordingID) {
    try {
        return PostJobRows::publication(db, recordingID);
    } catch (const SQLiteError&) {
        // A failure of the database itself goes on to the caller; only other runtime errors count
        // as damage to this one transcript and end as nothing.
        throw;
    } catch (const std::runtime_error& error) {
        logError("post", "The transcript of {} cannot be read: {}", recordingID, error.what());
        return std::nullopt;
    }
}

std::set<Uuid> recordingsWithJobs(SQLiteDatabase& db) {
    std::set<Uuid> ids;
    for (const auto& row : db.rows("SELECT recording_id FROM post_jobs"))
        if (const auto id = row.find<Uuid>("recording_id"))
            ids.insert(*id);
    return ids;
}

// None when the text names none that can be named.
std::optional<std::vector<ProviderSpeakerTarget>> targetsOf(const ProviderPostPublication& publication) {
    // Failing here costs only the names: the transcript is still listed, with an empty `names`.
    try {
        return ProviderSpeakerNamesRules::targets(publication);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::vector<PostChunkText> outlined(const std::vector<PostChunkOutline>& outlines, bool labelled) {
    std::vector<PostChunkText> chunks;
    chunks.reserve(outlines.size());
    for (const auto& outline : outlines)
        chunks.push_back(outline.chunk(labelled));
    return chunks;
}

} // namespace

std::optional<ProviderPostPublication> providerSpeakerPublication(const LocalLibrary& library,
                                                                  const Uuid& recordingID) {
    // Nothing is caught here, so a transcript that cannot be decoded throws to the caller, unlike
    // in readUndamaged().
    return library.database().read([&](SQLiteDatabase& db) { return PostJobRows::publication(db, recordingID); });
}

std::vector<PostChunkText> postDocuments(const LocalLibrary& library, const Uuid& recordingID) {
    const auto publication = providerSpeakerPublication(library, recordingID);
    // A recording without a publication gives an empty list, not an error.
    return publication ? publication->documents() : std::vector<PostChunkText>();
}

ProviderSpeakerPeople namingCatalog(const LocalLibrary& library) {
    return library.database().read([](SQLiteDatabase& db) {
        // Both come from the same read, so that the revision belongs to the people beside it.
        return ProviderSpeakerPeople{SpeakerPeopleRows::catalogRevision(db), SpeakerPeopleRows::people(db)};
    });
}

std::map<Uuid, std::vector<std::string>> publishedTexts(const LocalLibrary& library,
                                                        std::span<const Uuid> recordingIDs) {
    return library.database().read([&](SQLiteDatabase& db) { return PostJobRows::publishedTexts(db, recordingIDs); });
}

ProviderPostPublication outlineOf(const ProviderPostPublication& publication) {
    std::vector<PostChunkText> chunks;
    // One entry is kept for each chunk, even without text, because isCurrent() compares their
    // number with the database.
    for (const auto& chunk : publication.documents())
        chunks.push_back({.coverage = chunk.coverage, .origin = chunk.origin, .namedSpeakers = chunk.namedSpeakers});
    return ProviderPostPublication(publication.scope(), std::move(chunks));
}

// The targets and hasText are worked out from the full publication, since the outline has no text
// left to derive them from.
PublishedTranscripts::Known::Known(const ProviderPostPublication& publication)
    : outline(outlineOf(publication)),
      targets(targetsOf(publication)),
      hasText(std::ranges::any_of(publication.documents(), &PostChunkText::hasText)),
      whole(publication) {}

// The outline kept is built without labels. The labelled chunks serve only to find the targets and
// are dropped again, and `whole` stays empty.
PublishedTranscripts::Known::Known(const ProviderSpeakerScope& scope, const std::vector<PostChunkOutline>& outlines)
    : outline(scope, outlined(outlines, false)), hasText(std::ranges::any_of(outlines, &PostChunkOutline::hasText)) {
    // The whole text names a speaker of another attempt than its chunk's: none can be named.
    if (std::ranges::none_of(outlines, &PostChunkOutline::foreignSentences))
        targets = targetsOf(ProviderPostPublication(scope, outlined(outlines, true)));
}

std::optional<PublishedTranscripts::Known> PublishedTranscripts::read(SQLiteDatabase& db, const Uuid& id, bool whole) {
    // All three conditions must hold for the cheap way. Otherwise the full text is decoded, and
    // the result then carries `whole` even if it was not asked for.
    if (!whole)
        if (const auto scope = PostJobRows::publishedScope(db, id))
            if (const auto outlines = PostJobRows::outlines(db, scope->publishedJobID))
                return Known(*scope, *outlines);
    return readUndamaged(db, id).transform(
        [](const ProviderPostPublication& publication) { return Known(publication); });
}

std::map<Uuid, PublishedTranscripts::Listed> PublishedTranscripts::presentations(const LocalLibrary& library,
                                                                                 std::span<const Uuid> recordingIDs,
                                                                                 const std::optional<Uuid>& whole) {
    const auto transcribed = library.database().read(recordingsWithJobs);
    std::map<Uuid, Listed> found;
    std::map<Uuid, Known> read;
    for (const auto& id : recordingIDs) {
        // Recordings without a job are passed over before they cost a read of their own.
        if (!transcribed.contains(id))
            continue;
        // Checking the cached entry, reading it again and adding the names share one read, and the
        // database is let go between recordings.
        library.database().read([&](SQLiteDatabase& db) {
            std::optional<Known> kept;
            // The entry leaves the cache whether or not it is still current; a stale one is simply
            // dropped.
            if (auto cached = lastRead_.extract(id); cached && isCurrent(db, cached.mapped().outline))
                kept = std::move(cached.mapped());
            // A current entry is still read again when this recording is now to be shown whole and
            // only its outline was kept. The other way round, the outline is already there and no
            // read is needed.
            if (!kept || (id == whole && !kept->whole)) {
                kept = this->read(db, id, id == whole);
                // This leaves only the lambda: the recording is missing from both maps and the
                // loop goes on with the next.
                if (!kept)
                    return;
            }
            // Frees the text of a transcript that was shown whole before, or that had to be
            // decoded for lack of outlines.
            if (id != whole)
                kept->whole.reset();
            const auto& shown = kept->whole ? *kept->whole : kept->outline;
            auto presentation = kept->targets ? ProviderSpeakerNamesStore::presentation(db, shown, *kept->targets)
                                              : ProviderSpeakerPresentation{shown, std::nullopt};
            // Only the transcript shown offers the people to name a speaker after: the others keep the catalogue's
            // revision alone, so that the list does not hold the catalogue once for each recording.
            if (!kept->whole && presentation.names)
                presentation.names->catalog.people = std::vector<SpeakerPerson>();
            // This has to come before the next line, which moves `kept` away.
            found.emplace(id, Listed{std::move(presentation), kept->whole.has_value(), kept->hasText});
            read.emplace(id, *std::move(kept));
        });
    }
    // Recordings that were not in this list are forgotten. If a read throws earlier, the entries
    // already taken out are lost too and are just read again next time.
    lastRead_ = std::move(read);
    return found;
}

} // namespace orvane
