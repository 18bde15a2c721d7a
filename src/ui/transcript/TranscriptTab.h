#pragma once

#include "app/transcript/TranscriptIndex.h"
#include "core/speakers/SpeakerAnalysis.h"
#include "ui/transcript/TranscriptContent.h"

namespace orvane {

class Label;
class PostRequests;
class RecordingDetail;
class SegmentedControl;
class SpeakerController;
class TranscriptList;
struct Workbench;

struct TranscriptControllers {
    RecordingSeeks& seeks;
    ProviderSpeakerNamesController& names;
    PostRequests& postRequests;
    // Its analysis names the participants when the provider's labels do not.
    const SpeakerController& speaker;
};

// Gives each recording's screen its transcript tab and its participants, and presents the naming sheet.
void installTranscriptViews(Workbench& workbench, const TranscriptControllers& controllers);

// A saved recording's transcript. It steps through the hits of the library's search, and follows playback until the
// user scrolls or searches.
class TranscriptTab : public QWidget {
public:
    TranscriptTab(const Workbench& workbench, RecordingDetail& detail, const TranscriptControllers& controllers);

private:
    QWidget* makeNavigationBar();
    QWidget* makeVersionRow();
    QWidget* makeEmptyState(const Workbench& workbench);

    bool liveShown() const;
    const TranscriptIndex::Hit* hit() const;
    void refresh();
    void takeItem(std::string query);
    void showRows();
    void showState();
    void selectHit(int number);
    void pickVersion(bool live);
    void followPlayback();
    void setFollowing(bool following);

    const AppContext& context_;
    RecordingDetail& detail_;
    const TranscriptControllers controllers_;
    const TranscriptContent content_;

    LibraryItemPtr item_; // What the rows were made from.
    std::string query_;
    // The speaker analysis whose names the rows show.
    std::optional<SpeakerAnalysisToken> shownAnalysis_;
    TranscriptIndex index_;
    int hitNumber_ = 0;
    bool following_ = true;
    std::optional<std::string> playingRow_;

    TranscriptList* list_;
    QWidget* navigationBar_;
    QWidget* stepper_;
    Label* counter_;
    QWidget* backToPlayback_;
    QWidget* versionRow_;
    SegmentedControl* versionPicker_;
    Label* versionNotice_;
    QWidget* emptyState_;
};

} // namespace orvane
