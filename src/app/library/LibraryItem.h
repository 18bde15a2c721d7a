#pragma once

#include "core/capture/StoredSourceCapture.h"
#include "core/library/Recording.h"
#include "core/post/ProviderSpeakerNames.h"
#include "core/summary/SummaryJob.h"
#include "local/library/LocalRecording.h"

#include <memory>
#include <vector>

namespace orvane {

// One recording as the list and the detail pane show it. A feature that shows more adds its member here and fills it
// in with LibraryBrowser::addItemReader(), which is also how the transcripts get into `recording`.
struct LibraryItem {
    explicit LibraryItem(LocalRecording row);

    Recording recording;
    LocalRecording local;
    // Absent until a transcription has been started.
    std::optional<ProviderSpeakerPresentation> providerSpeakerPresentation;
    // What the list keeps of a post transcript that it has not read whole. While it is present, the chunks of
    // `recording.postTranscript` and of the presentation's publication have their job, coverage and naming but no
    // text: the list holds no more of the recordings that are not selected. The selected one's is read whole.
    struct PostOutline {
        bool hasText = false;

        bool operator==(const PostOutline&) const = default;
    };
    std::optional<PostOutline> postOutline;
    // What the list keeps of the live transcripts of a recording that it has not read whole. While it is present,
    // the documents of `recording.realtimeTranscript` have their origin, binding, gap and seek map but no sentences.
    // The selected one's are read whole.
    struct LiveOutline {
        bool hasText = false;

        bool operator==(const LiveOutline&) const = default;
    };
    std::optional<LiveOutline> liveOutline;
    // Present when the recording keeps a track for each of its sources.
    std::optional<StoredSourceCapture> sourceCapture;
    // Why the tracks of a recording that keeps them could not be read, where the cause is known.
    std::optional<std::string> sourceCaptureCause;
    // The newest complete summary, and whether the transcript has changed since it was made.
    std::optional<SummaryJob> storedSummary;
    bool summaryIsStale = false;

    Uuid id() const { return recording.id; }
    bool hasTranscript() const;
    // Whether the views can show the transcripts: the post transcript and the live ones, if any, have been read whole.
    bool transcriptRead() const { return !postOutline && !liveOutline; }

    bool operator==(const LibraryItem&) const = default;
};

using LibraryItemPtr = std::shared_ptr<const LibraryItem>;
using LibraryItems = std::vector<LibraryItemPtr>;

} // namespace orvane
