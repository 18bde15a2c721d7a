#pragma once

#include "app/library/LibraryItem.h"
#include "app/speakers/MeetingSpeakers.h"
#include "ui/transcript/TranscriptRow.h"

namespace orvane {

class ProviderSpeakerNamesController;
class RecordingSeeks;
class SpeakerController;
class TranscriptIndex;
struct AppContext;

// Turns a saved recording's transcripts into rows. They refer to this object and to the item, which must outlive them.
class TranscriptContent {
public:
    // `onSeek` is called when a row's time is clicked. Where the provider gave no speaker, the speaker analysis that
    // `speaker` shows names the rows whose times are on the analysed audio, and `nameSpeaker` renames such a speaker.
    TranscriptContent(const AppContext& context, RecordingSeeks& seeks, ProviderSpeakerNamesController& names,
                      const SpeakerController& speaker, Action onSeek,
                      std::function<void(const Uuid& slot)> nameSpeaker = {});

    // The plain segments stand in when there is no other transcript.
    std::vector<TranscriptRow> rows(const LibraryItem& item, const TranscriptIndex& index, bool live) const;

private:
    using Rows = std::vector<TranscriptRow>;

    using Roster = std::optional<MeetingSpeakers>;

    void addSentences(Rows& rows, const LibraryItem& item, const PostChunkText& chunk, const Roster& roster) const;
    void addRunningText(Rows& rows, const LibraryItem& item, const PostChunkText& chunk,
                        const TranscriptIndex& index) const;
    void addLive(Rows& rows, const LibraryItem& item, const RealtimeDocument& document, const Roster& roster) const;
    // Renames a speaker of the local analysis, when nothing stands in the way of it; empty otherwise.
    Action localNameAction(const LibraryItem& item, const MeetingSpeakers::Label& label, const Roster& roster) const;
    QWidget* makeTimePoints(Uuid recordingID, const PostChunkText& chunk) const;

    const AppContext& context_;
    RecordingSeeks& seeks_;
    ProviderSpeakerNamesController& names_;
    const SpeakerController& speaker_;
    const std::function<void(const Uuid& slot)> nameSpeaker_;
    Action onSeek_;
};

} // namespace orvane
