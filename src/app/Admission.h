#pragma once

#include "app/ActivityFacts.h"

#include <optional>
#include <string>
#include <string_view>

// What may start now. Views enable their controls by these rules, and every request asks the same rule again.
namespace orvane {

// A recording is starting, running or being saved.
bool captureActive(const ActivityFacts& facts);
// Outbound work holds a recording's audio or text, or the settings are being read or saved.
bool externalActive(const ActivityFacts& facts);
// Which work that is, in words; absent when there is none.
std::optional<std::string> externalLockReason(const ActivityFacts& facts);
// The settings must not be switched.
bool compositionLocked(const ActivityFacts& facts);

// Only one of these runs at a time.
enum class OutboundJob { transcription, realtime, summary, title, postTest, realtimeTest, summaryTest };
// Whether nothing but `job` itself holds a source. A transcription also needs a selected recording at rest.
bool canConfirm(const ActivityFacts& facts, OutboundJob job);

// The selected recording's transcript may be offered to a language model.
bool canSendSelectedText(const ActivityFacts& facts);

bool canImport(const ActivityFacts& facts);
bool canExport(const ActivityFacts& facts);
bool canExportSpeakers(const ActivityFacts& facts);
bool canMutateSelection(const ActivityFacts& facts);
bool canChangeLibrary(const ActivityFacts& facts);
bool canManageRecordings(const ActivityFacts& facts);
bool canManageAllTrash(const ActivityFacts& facts);
bool canEditAudio(const ActivityFacts& facts);

bool canChooseCaptureSource(const ActivityFacts& facts);
bool canRecord(const ActivityFacts& facts);
// What the speech on this machine can do is not yet read for the saved on-device live engine: it is read a turn after
// the settings that name it.
bool localSpeechUnread(const ActivityFacts& facts);
// The chosen on-device live engine is known not to run, so a capture would only record.
bool localRealtimeBlocked(const ActivityFacts& facts);
// The record button's help. `sourceLabel` names the sources of the next capture.
std::string captureAvailabilityHelp(const ActivityFacts& facts, std::string_view sourceLabel);
// The detail pane shows the capture instead of the selected recording.
bool showsLiveDetail(const ActivityFacts& facts);

struct SpeakerAdmission {
    bool sourceHeld = false;
    bool modelBusy = false;
    bool settingsBusy = false;

    bool any() const { return sourceHeld || modelBusy || settingsBusy; }
};
// For both speaker models, and for one of them.
SpeakerAdmission speakerAdmission(const ActivityFacts& facts);
SpeakerAdmission speakerAdmissionFor(const ActivityFacts& facts, bool enhanced);

bool selectedSpeakerModelReady(const ActivityFacts& facts);
bool needsLongSpeakerModel(const ActivityFacts& facts);
bool canManageSpeakerModel(const ActivityFacts& facts, bool enhanced);
bool canSwitchSpeakerModel(const ActivityFacts& facts);
bool canAnalyzeSpeakers(const ActivityFacts& facts);
bool canNameProviderSpeakers(const ActivityFacts& facts);

} // namespace orvane
