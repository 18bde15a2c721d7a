#pragma once

#include "ui/kit/Sheet.h"
#include "ui/speakers/ClipPreview.h"
#include "ui/speakers/SpeakerReview.h"

#include <QPointer>

namespace orvane {

class EmptyDetail;
class Label;
class Spinner;
class SpeakerTurnList;
class Switch;

// The facts behind the voiceprint line of a speaker's header.
struct SpeakerVoiceFacts {
    bool canRemember = false;
    bool ready = false;
    bool hasClip = false;
    int count = 0;
    bool linked = false;
    bool comparable = false;
    bool voiceprintEnabled = false;
};
std::string voiceStatus(const SpeakerVoiceFacts& facts);

// Who spoke when in one recording, according to its published analysis: its speakers, each one's turns, and the
// ways to name, link, merge and correct them and to enrol or compare voices. Every change goes to the controller.
class SpeakerTimelineView : public Sheet {
public:
    SpeakerTimelineView(QWidget* parent, const SpeakerViewContext& context, Uuid recordingID, double scale = 1);
    ~SpeakerTimelineView() override;

    static QSize frameSize(double scale);
    static int sidebarWidth(double scale);

    void stopPreview();
    void reject() override;

    const std::optional<SpeakerReview>& review() const { return review_; }
    std::optional<Uuid> activeSpeaker() const;
    SpeakerTurnList& turnList() const { return *turns_; }
    ClipPreview& preview() const { return *preview_; }

private:
    // The person that the last comparison suggested.
    const std::optional<SpeakerCandidate>& suggestion() const;
    void dropSuggestion();
    void rebuild();
    void refresh();
    void select(const Uuid& id);
    void showAllTurns(bool all);
    void fillSidebar(const Uuid& active);
    void fillHeader(const Uuid& active, const MeetingSpeakers::Label& label);
    void fillFooter();
    void name(SpeakerNamingSelection selection);
    void remember(SpeakerRememberSelection selection);
    void correct(const SpeakerTurn& turn);
    void askMerge(const Uuid& target);
    static Task<> merge(QPointer<SpeakerTimelineView> view, SpeakerController& speaker, SpeakerAnalysisToken token,
                        Uuid from, Uuid into);

    SpeakerViewContext context_;
    const Uuid recordingID_;
    const double scale_;
    std::optional<Uuid> selected_;
    bool allTurns_ = false;
    std::optional<SpeakerReview> review_;
    std::optional<SpeakerAnalysisToken> builtFor_;
    QPointer<Sheet> naming_;
    QPointer<Sheet> remembering_;
    QPointer<Sheet> correcting_;
    std::string headerKey_;
    std::string sidebarKey_;

    ClipPreview* preview_;
    Label* count_;
    Button* reanalyze_;
    Button* done_;
    QWidget* content_;
    QWidget* reviewBox_;
    EmptyDetail* empty_;
    QWidget* waiting_;
    Label* modelLine_;
    QBoxLayout* speakers_;
    QBoxLayout* header_;
    SpeakerTurnList* turns_;
    Switch* voiceprints_;
    QWidget* busy_;
    Label* busyText_;
    Button* cancel_;
    Label* notice_;
    Label* lock_;
};

} // namespace orvane
