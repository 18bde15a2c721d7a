#pragma once

#include "core/post/ProviderSpeakerNames.h"

#include <stop_token>

namespace orvane {

class DatabaseQueue;
class LocalLibrary;
class SQLiteDatabase;
struct SummaryManifest;

// The names of a provider's speaker labels. They belong to one published job: a new transcript starts without any,
// and the old ones go on serving the summaries that were made from it. Fails with ProviderSpeakerNamesError, of which
// `conflict` means that something has changed since it was read, or with the SpeakerError of a bad name.
// Thread-safe and blocking; it only refers to the library, so make one where it is needed.
class ProviderSpeakerNamesStore {
public:
    explicit ProviderSpeakerNamesStore(const LocalLibrary& library);

    // Nothing when the recording has no job; `conflict` in the trash.
    std::optional<ProviderSpeakerNamesSnapshot> snapshot(const Uuid& recordingID) const;
    // The same, where the caller has already read and decoded every finished chunk of the job whose version
    // (ProviderSpeakerScope::version) is `version`, in order, as `documents`: decoding them again would hold the
    // library for as long. Nothing also where that job is no longer the recording's published one.
    std::optional<ProviderSpeakerNamesSnapshot> snapshot(const Uuid& recordingID, std::vector<PostChunkText> documents,
                                                         std::string_view version) const;
    // Whole or not at all. A name can be replaced, but not removed.
    void save(const ProviderSpeakerNameIntent& intent, const std::stop_token& stop = {}) const;
    std::vector<ProviderSpeakerAnnotation> annotations(const SummaryManifest& manifest) const;

    // Within the caller's read. It never fails for the sake of the names.
    static ProviderSpeakerPresentation presentation(SQLiteDatabase& db, const ProviderPostPublication& publication);
    // The same, with the targets that the publication's whole text names, for a publication that is outlined.
    static ProviderSpeakerPresentation presentation(SQLiteDatabase& db, const ProviderPostPublication& publication,
                                                    const std::vector<ProviderSpeakerTarget>& targets);

private:
    DatabaseQueue& database_;
};

} // namespace orvane
