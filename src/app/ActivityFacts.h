#pragma once

#include "base/Uuid.h"

#include <optional>
#include <string>

namespace orvane {

enum class LiveEngine { none, cloud, onDevice };

// What runs now, and the little else that the rules of app/Admission.h depend on. Each fact has one owner, named
// above its group, which sets it in the same turn as its own state.
struct ActivityFacts {
    // The library session.
    bool storageAvailable = false;
    bool libraryOpening = false;        // Until the list is loaded and shared.
    bool speakerBindingPending = false; // Until every feature is installed.

    // The library browser.
    bool showDeleted = false;
    bool wholeTrashListed = false; // Recently deleted is loaded, not empty and not narrowed by a search.
    std::optional<Uuid> selectedID;
    bool selectionVisible = false;
    bool selectedAudioUsable = false;
    double selectedDuration = 0;

    // Whichever flow changes the library; the rules admit one at a time.
    bool isMutating = false;
    // Recording actions.
    bool erasingRecordings = false;

    // Import.
    bool isImporting = false;
    bool importingMemos = false; // The drop sheet is open.

    // Export and editing.
    bool isExporting = false;
    bool choosingExportTarget = false; // The export waits for the user to name its file, and has written nothing.
    bool editingAudio = false;

    // Capture.
    bool captureBusy = false;
    bool captureStartPending = false;
    bool savingCapture = false;

    // Provider settings.
    bool settingsReady = false;
    bool settingsLoading = false;
    bool settingsSaving = false;
    bool postTestBusy = false;
    bool realtimeTestBusy = false;
    bool summaryTestBusy = false;
    bool liveChosen = false; // The recording mode is `realtime`, and that capability is on.
    LiveEngine savedLiveEngine = LiveEngine::none;
    bool liveCredentialAllowed = false;       // The saved cloud configuration has a key that may go to its endpoint.
    std::optional<std::string> liveModelName; // The downloadable model that it names; absent: the system recognizer.
    int liveSettingsGeneration = 0;           // Counts the saved live configurations.

    // On-device speech, for the saved live configuration.
    bool liveModelInstalled = false;
    bool systemSpeechAvailable = false;
    bool systemSpeechAssetsMissing = false; // Known to be missing; a status that is not yet read does not count.
    int speechFactsGeneration = 0;          // The live configuration that these were read for.

    // Live transcription.
    bool realtimeReady = false;
    bool realtimeBusy = false;
    bool realtimeLocked = false;
    bool realtimeUnresolvedOwner = false;
    // How much of its saved recording the live text has still to hear, in whole seconds; absent while the recording
    // goes on, and once nothing waits.
    std::optional<int> realtimeUnheardSeconds;

    // Transcription of a finished recording.
    bool transcriptionBusy = false;
    bool transcriptionSending = false; // Busy, and with a provider.
    bool transcriptionLocked = false;

    // Summaries and titles.
    bool summaryBusy = false;
    bool summaryAsking = false;
    bool summaryCancelUnsaved = false;
    bool summaryLocked = false;
    bool titleLocked = false;

    // Speakers.
    struct SpeakerModel {
        bool ready = false;
        bool busy = false;
        bool operator==(const SpeakerModel&) const = default;
    };
    bool speakerReady = false;
    bool speakerLocked = false;
    bool speakerAskPending = false;
    bool usesEnhancedModel = false;
    std::optional<bool> activeEnhanced; // The model of the running analysis.
    std::optional<Uuid> analysedRecordingID;
    SpeakerModel standardSpeakerModel;
    SpeakerModel enhancedSpeakerModel;
    bool providerSpeakerNamesLocked = false;

    // Sharing with agents.
    bool agentShareBusy = false;
    // Agents can still read what the user has withdrawn: the shared folder could neither be updated nor emptied.
    bool withdrawnShareReadable = false;

    bool operator==(const ActivityFacts&) const = default;
};

} // namespace orvane
