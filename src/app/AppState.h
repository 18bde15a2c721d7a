/*
 * Builds the whole application as one object whose members are its shared objects and features.
 * Construction runs from top to bottom: the services first, then the objects that the context
 * refers to, then the features, which receive the context and references to earlier features.
 * Where a feature needs one that is declared after it, the constructor body hands it a callback
 * instead. The destructor first drains the executor, then the members go in reverse order, so a
 * feature goes before what it was built from.
 */
#pragma once

#include "app/Activity.h"
#include "app/AppContext.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/Preferences.h"
#include "app/QuitGate.h"
#include "app/capture/CaptureFlow.h"
#include "app/capture/CaptureRemnantList.h"
#include "app/capture/LibraryCaptures.h"
#include "app/capture/MicrophoneAccess.h"
#include "app/export/AudioEditing.h"
#include "app/export/ExportFlow.h"
#include "app/hosted/HostedAccount.h"
#include "app/library/AudioImport.h"
#include "app/library/PeopleListRefresh.h"
#include "app/library/RecordingActions.h"
#include "app/library/UnresolvedImportList.h"
#include "app/live/ListedLiveTranscripts.h"
#include "app/live/LiveJobs.h"
#include "app/live/RealtimeConnectionTest.h"
#include "app/live/RealtimeController.h"
#include "app/playback/PlaybackController.h"
#include "app/playback/SelectionAudio.h"
#include "app/post/ListedPostTranscripts.h"
#include "app/post/PostConnectionTest.h"
#include "app/post/PostRequests.h"
#include "app/providers/CaptureTranscriptionChoice.h"
#include "app/providers/ConnectionTests.h"
#include "app/providers/KeyLocator.h"
#include "app/providers/ModelList.h"
#include "app/sharing/AgentLinks.h"
#include "app/sharing/AgentShareController.h"
#include "app/sharing/LiveSharing.h"
#include "app/speakers/SpeakerController.h"
#include "app/speakers/SpeakerRequests.h"
#include "app/speech/LocalSpeech.h"
#include "app/summary/StoredSummaries.h"
#include "app/summary/SummaryConnectionTest.h"
#include "app/summary/TitleGenerationController.h"
#include "app/summary/TranscriptQuestions.h"
#include "app/transcript/ProviderSpeakerNamesController.h"
#include "app/transcript/RecordingSeeks.h"
#include "platform/settings/UserDefaults.h"

namespace orvane {

// The root of the application: wiring, and nothing else. Main thread only.
//
// A feature is one member, declared after those it needs. Its constructor joins it to the shared objects: an install
// step, the browser's signals, the quit gate. The library opens on a later turn of the loop, when all have done so.
struct AppState {
    // The body runs once every member exists, so it can tie features together against the order of
    // declaration. The callbacks capture `this` and look their targets up when they are called, so
    // the object must stay where it was built.
    explicit AppState(AppServices outside) : services(std::move(outside)) {
        // `liveSharing` is built before `realtime`, so it cannot take it as a constructor
        // argument.
        liveSharing.setLiveJob([this] { return realtime.liveJob(); });
        speech.setLiveUse([this] {
            std::vector<ProviderFields> inUse;
            // A capture that is starting may have no live job yet, so its configuration is counted
            // by itself. When the job exists as well, both are listed, and the same fields may
            // then appear twice.
            if (const auto& starting = capture.recordingConfiguration())
                inUse.push_back(starting->fields());
            // A job whose source is no longer locked does not count as use, even though `realtime`
            // still holds it.
            if (const auto& job = realtime.job(); job && realtime.sourceLocked())
                inUse.push_back(job->configuration.fields());
            return inUse;
        });
        // Hands `realtime` a factory, so it can run an on-device engine without knowing `speech`.
        // Only the configuration's fields and the origin are passed on.
        realtime.setLocalEngine([this](const ProviderConfiguration& configuration, const RealtimeOrigin& origin) {
            return speech.makeLiveEngine(configuration.fields(), origin);
        });
    }
    // Every job on the main executor ends before any member goes, so the features' coroutines may use `this`.
    ~AppState() { services.executor->drain(); }

    // Declared first and so destroyed last: the members below are built from its paths and its
    // executor, and the destructor body still needs it for the drain.
    const AppServices services;
    UserDefaults defaults{services.settingsFile};
    Notice notice;
    Preferences preferences{defaults, services.executor, notice};
    Activity activity;
    LibrarySession session{services, defaults, activity, notice};
    LibraryBrowser browser{services.executor, session, activity, notice};
    QuitGate quitGate{services.executor, activity, notice};
    // Holds references to the members above, not copies of them. It must come after all of them
    // and before the first feature that takes it.
    const AppContext context{services, services.executor, defaults, preferences, notice,
                             activity, session,           browser,  quitGate};

    // The library.
    AudioImport audioImport{context};
    RecordingActions recordingActions{context};

    // Playback.
    PlaybackController playback{services.executor};
    // Shares the one player with the later features that take `playback`, such as `seeks` and
    // `audioEditing`.
    SelectionAudio selectionAudio{context, playback};
    RecordingSeeks seeks{context, playback};

    // Providers.
    ProviderSettings providers{context};
    ProviderSettingsController settings{context, providers};
    CaptureTranscriptionChoice captureTranscription{context, settings};
    KeyLocator keyLocator{context, settings};
    ModelList modelList{context, settings};
    ConnectionTests connectionTests{context, settings};

    // Speakers.
    SpeakerController speaker{services.executor};
    // The last argument is a question, asked anew at each call, so the refresh sees the state of
    // `speaker` at that moment and not the one at construction.
    PeopleListRefresh peopleRefresh{context, speaker, [this] { return speaker.mutating(); }};

    // Live transcription.
    LiveJobs liveJobs{context, providers};
    ListedLiveTranscripts liveTranscripts{context};
    RealtimeConnectionTest realtimeTest{context, connectionTests};

    // Transcription of finished recordings.
    ListedPostTranscripts postTranscripts{context};
    TranscriptionController transcription{context, providers};
    PostRequests postRequests{context, transcription, settings};
    PostConnectionTest postTest{context, connectionTests};
    HostedAccount hostedAccount{context, transcription};
    ProviderSpeakerNamesController providerSpeakerNames{context};

    // Speech on the device.
    LocalSpeech speech{context, settings, transcription};

    // Summaries and titles.
    SummaryController summary{context, providers, recordingActions};
    SummaryRequests summaryRequests{context, summary, providers};
    SummaryConnectionTest summaryTest{context, connectionTests};
    TitleGenerationController titleGenerator{context, summaryRequests, providers};
    StoredSummaries storedSummaries{context, seeks};

    // Sharing with agents.
    AgentShareController agentShare{context, recordingActions};
    AgentLinks agentLinks{context, agentShare, playback};

    // Recording.
    LibraryCaptures captures{context};
    CaptureRemnantList captureRemnants{context, captures, recordingActions};
    UnresolvedImportList unresolvedImports{context};
    MicrophoneAccess microphoneAccess{services.executor};
    // `liveSharing`, `realtime`, `speakerRequests` and `questions` all take the capture flow or
    // its controller, so this member must stay ahead of them.
    CaptureFlow capture{context, captures, providers};
    LiveSharing liveSharing{context, agentShare, captures, capture};
    RealtimeController realtime{context, providers, liveJobs, capture};
    SpeakerRequests speakerRequests{context, speaker, providerSpeakerNames, titleGenerator, capture, playback};

    // Questions about a transcript.
    TranscriptQuestions questions{context, providers, capture.controller()};

    // Export and editing.
    ExportFlow exports{context, captures, [this] { return summaryRequests.summarySourceKind(); }};
    AudioEditing audioEditing{context, playback};
};

} // namespace orvane
