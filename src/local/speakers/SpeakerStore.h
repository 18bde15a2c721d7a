#pragma once

#include "base/ScopeExit.h"
#include "core/speakers/SlotAssigner.h"
#include "local/library/LocalLibrary.h"
#include "local/speakers/SpeakerEdit.h"

#include <condition_variable>
#include <list>
#include <mutex>

namespace orvane {

// A library's people, voiceprints and analyses; one object serves the whole library. Every call about an analysis
// first makes sure that the audio file is the one that was analysed, which reads all of it once.
// Calls block, any thread may call, and a failure (SpeakerError) changes nothing.
class SpeakerStore {
public:
    explicit SpeakerStore(std::shared_ptr<LocalLibrary> library) : library_(std::move(library)) {}

    SpeakerCatalog catalog() const;
    std::set<Uuid> recordingIDs(const Uuid& personID) const;
    SpeakerPerson createPerson(std::string_view name);
    SpeakerPerson renamePerson(const Uuid& id, std::string_view name, std::int64_t revision);
    // Removes the person's voiceprints, and returns when no operation that may hold a copy of them still runs.
    SpeakerPerson forget(const Uuid& id, std::int64_t revision, bool deletePerson);

    std::optional<SpeakerAnalysisSnapshot> published(const Uuid& recordingID, const std::stop_token& stop = {});
    SpeakerAnalysisSnapshot edit(const SpeakerAnalysisToken& token, const SpeakerEdit& edit);
    // The name of whoever speaks alone between two times of the audio with that fingerprint.
    std::optional<std::string> confirmedName(const Uuid& recordingID, std::string_view fingerprint,
                                             std::optional<double> start, std::optional<double> end, bool clockTrusted);

    // Fails with noCleanSpeech without consent, for a slot that is linked to nobody, or for a clip that is not 6 to
    // 30 seconds of that slot alone.
    SpeakerRememberIntent rememberIntent(const SpeakerAnalysisToken& token, const Uuid& slotID, FrameRange frames,
                                         bool consent);

    // The rest is for SpeakerService.

    std::shared_ptr<SpeakerAudioDescriptor> audio(const Uuid& recordingID, const std::stop_token& stop = {});
    // Has forget() stop the operation and wait for the result to be dropped. Fails with conflict while a person is
    // being forgotten, or when the catalogue is no longer at `catalogRevision`.
    ScopeExit registerOperation(std::stop_source stop, std::int64_t catalogRevision);

    SpeakerAnalysisToken reserve(const SpeakerSource& source, const std::string& modelDigest);
    SpeakerAnalysisToken append(const SpeakerAnalysisToken& token, const SpeakerWindow& window,
                                const WindowTurns& added);
    SpeakerAnalysisSnapshot publish(const SpeakerAnalysisToken& token);
    void cancel(const Uuid& runID);

    void validateComparison(const SpeakerClip& clip);
    void validateRemember(const SpeakerRememberIntent& intent);
    void commitProfile(const SpeakerRememberIntent& intent, std::span<const float> vector,
                       std::string_view featureDigest, const std::stop_token& stop);

private:
    void checkAudio(const SpeakerSource& source, const std::stop_token& stop = {});
    void requireNoMaintenance() const;

    const std::shared_ptr<LocalLibrary> library_;
    mutable std::mutex mutex_;
    std::condition_variable operationEnded_;
    // The stamps that the recordings' files had when they were last read in full.
    std::map<Uuid, LibraryFileStamp> verified_;
    std::list<std::stop_source> operations_;
    bool maintenance_ = false;
};

} // namespace orvane
