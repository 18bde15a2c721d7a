#pragma once

#include "core/playback/PlaybackSession.h"
#include "core/summary/SummaryFact.h"
#include "core/summary/SummaryManifest.h"

namespace orvane {

struct LibraryItem;
class MeetingSpeakers;

// A quote whose place in the recording is known.
struct SummaryCue {
    struct ID {
        std::string fact;
        std::size_t reference = 0;

        bool operator==(const ID&) const = default;
    };

    ID id;
    double start = 0;
    double end = 0;
};

// The located quotes of a summary, and the one that is being heard.
class SummaryTimeline {
public:
    // A stale summary has no cues. Follow the player again afterwards.
    void rebuild(const SummaryManifest& manifest, const std::vector<SummaryFact>& facts, bool stale);
    // Of overlapping quotes the one last requested wins, then the one that is current, then the first.
    void follow(const PlaybackSnapshot& snapshot);
    void request(SummaryCue::ID id) { requested_ = std::move(id); }

    const std::optional<SummaryCue::ID>& current() const { return current_; }
    bool isHeard(std::string_view fact) const { return current_ && current_->fact == fact; }
    // Both are null when there is none. A fact's lead is its cue that is heard, or else its first.
    const SummaryCue* cue(const SummaryCue::ID& id) const;
    const SummaryCue* lead(std::string_view fact) const;

private:
    Uuid recordingID_;
    std::vector<SummaryCue> cues_;
    std::optional<SummaryCue::ID> current_;
    std::optional<SummaryCue::ID> requested_;
};

// Who said a quote of the post-recording transcript: the provider's speaker, or else the one that the analysis `roster`
// heard alone then. Nothing unless exactly one sentence fits.
std::optional<std::string> quoteSpeaker(const LibraryItem& item, const SummaryCue& cue, std::string_view quote,
                                        const MeetingSpeakers* roster = nullptr);

} // namespace orvane
