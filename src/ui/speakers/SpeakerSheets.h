#pragma once

#include "ui/kit/Sheet.h"
#include "ui/speakers/ClipPreview.h"
#include "ui/speakers/SpeakerReview.h"

class QCheckBox;

namespace orvane {

class Label;
class Picker;
class SpeakerRangeEditor;
class Switch;
class TextField;

// Runs a sheet's edit; the sheet closes only when the edit is done, and otherwise stays with the notice.
void closeWhenDone(Sheet* sheet, const ExecutorPtr& executor, Task<SpeakerEditResult> edit);

// The people that may be chosen for a speaker: those not deleted, by name, and of one name in the catalogue's order.
std::vector<SpeakerPerson> choosablePeople(const std::optional<SpeakerCatalog>& catalog);

// Who one speaker of a meeting is: a person of the library, or a name for this meeting only.
class SpeakerNamingSheet : public Sheet {
public:
    SpeakerNamingSheet(QWidget* parent, const SpeakerViewContext& context, SpeakerNamingSelection selection);

private:
    std::optional<Uuid> chosenPerson() const;
    bool canSave() const;
    void save();
    void refresh();

    SpeakerViewContext context_;
    const SpeakerNamingSelection selection_;
    const std::vector<SpeakerPerson> people_;
    Picker* person_;
    TextField* name_;
    Switch* createPerson_;
    QWidget* nameRows_;
    Label* notice_;
    Button* save_;
};

// Gives one turn, or a part of it, to another speaker of the meeting or to a new one.
class SpeakerCorrectionSheet : public Sheet {
public:
    SpeakerCorrectionSheet(QWidget* parent, const SpeakerViewContext& context, const SpeakerReview& review,
                           SpeakerTurn turn);

private:
    FrameRange frames() const;
    std::optional<Uuid> target() const;
    // A speaker's only turn never goes whole to a new speaker.
    bool blocked() const;
    void save();
    void refresh();

    SpeakerViewContext context_;
    const SpeakerAnalysisToken token_;
    const SpeakerTurn turn_;
    const std::optional<MeetingSpeakers::Label> current_;
    std::vector<Uuid> targets_;
    std::optional<FrameRange> selection_;
    ClipPreview* preview_;
    Picker* picker_;
    SpeakerRangeEditor* editor_;
    Label* note_;
    Label* notice_;
    Button* save_;
};

// Enrols a clip of a speaker as a voiceprint of the linked person, after consent, or compares it with the
// voiceprints on this computer and stores nothing.
class SpeakerRememberSheet : public Sheet {
public:
    SpeakerRememberSheet(QWidget* parent, const SpeakerViewContext& context, SpeakerRememberSelection selection);
    ~SpeakerRememberSheet() override;

    bool valid() const;
    // The close box: refused while a check runs or the controller still waits for one, as cancelling it is the cancel
    // button's.
    void reject() override;

private:
    bool canSubmit() const;
    void submit();
    void cancel();
    void changeFrames(FrameRange frames);
    void finish(std::optional<std::string> failure);
    void refresh();
    static Task<> compare(QPointer<SpeakerRememberSheet> sheet, SpeakerController& speaker, MeetingSpeakers::Clip clip,
                          SpeakerAnalysisToken token);
    static Task<> enrol(QPointer<SpeakerRememberSheet> sheet, SpeakerViewContext context,
                        SpeakerRememberSelection selection, FrameRange frames, bool consent);
    static Task<> cancelAndClose(QPointer<SpeakerRememberSheet> sheet, SpeakerController& speaker, Job<> operation);

    SpeakerViewContext context_;
    const SpeakerRememberSelection selection_;
    FrameRange frames_;
    bool consent_ = false;
    bool submitting_ = false;
    std::optional<std::string> failure_;
    Job<> operation_;
    ClipPreview* preview_;
    SpeakerRangeEditor* editor_;
    Label* hint_;
    QCheckBox* consentBox_;
    Label* failureLabel_;
    QWidget* progress_;
    Button* cancel_;
    Button* submit_;
};

} // namespace orvane
