/*
 * Builds the three dialogs in which a user names a speaker, moves a stretch of speech to another
 * speaker, and enrols or compares a voiceprint. A dialog keeps the user's choices itself and reads
 * the live state from the shared controller through its context; a change in the context's sources
 * runs refresh, which recomputes texts and enabled states. Saving tests the conditions that also
 * enable the button, then starts a coroutine on the app's executor. Coroutines hold their dialog
 * by QPointer and test it after waiting, because it may be destroyed in the meantime.
 */
#include "ui/speakers/SpeakerSheets.h"

#include "app/playback/PlaybackController.h"
#include "base/Text.h"
#include "core/speakers/SpeakerRules.h"
#include "ui/kit/Kit.h"
#include "ui/speakers/SpeakerRangeEditor.h"

#include <QPointer>

namespace orvane {
namespace {

// The user can close the sheet while the edit is awaited. Nothing here cancels the edit in that
// case; only the dismissal is skipped.
Task<> dismissWhenDone(QPointer<Sheet> sheet, Task<SpeakerEditResult> edit) {
    const SpeakerEditResult result = co_await std::move(edit);
    if (result == SpeakerEditResult::done && sheet)
        sheet->dismiss();
}

TextStyle scaled(TextStyle style, double scale) {
    style.size *= scale;
    return style;
}

// A verification that failed says why in the notice; one that was declined left the notice of whatever came before.
std::string failureText(const SpeakerController& speaker, SpeakerEditResult result) {
    const auto& notice = speaker.notice();
    return result == SpeakerEditResult::failed && notice ? *notice : "未能核验选段，请重试";
}

} // namespace

void closeWhenDone(Sheet* sheet, const ExecutorPtr& executor, Task<SpeakerEditResult> edit) {
    spawnLogged(executor, dismissWhenDone(sheet, std::move(edit)));
}

// Without a catalogue the result is empty, which leaves the naming sheet with its typed-name entry
// alone.
std::vector<SpeakerPerson> choosablePeople(const std::optional<SpeakerCatalog>& catalog) {
    std::vector<SpeakerPerson> people;
    if (catalog)
        std::ranges::copy_if(catalog->people, std::back_inserter(people), [](const auto& p) { return !p.deleted; });
    std::ranges::stable_sort(people, [](const SpeakerPerson& a, const SpeakerPerson& b) {
        return text::compareNatural(a.name, b.name) < 0;
    });
    return people;
}

// The naming sheet.

SpeakerNamingSheet::SpeakerNamingSheet(QWidget* parent, const SpeakerViewContext& context,
                                       SpeakerNamingSelection selection)
    : Sheet(parent, 480),
      context_(context),
      selection_(std::move(selection)),
      people_(choosablePeople(context.speaker.catalog())) {
    setMinimumWidth(420);
    // Entry 0 of the picker stands for a typed name, so people_[i] sits at entry i + 1 and
    // chosenPerson takes the offset off again. With three people the entries run from 0 to 3, and
    // entry 2 is people_[1].
    std::vector<UiText> options{"输入姓名"};
    int current = 0;
    for (const SpeakerPerson& person : people_) {
        // The size is read before this person's name is appended, so it is the index that name is
        // about to get. A linked person who is not in the list leaves the picker at entry 0.
        if (person.id == selection_.personID)
            current = int(options.size());
        options.emplace_back(person.name);
    }
    person_ = new Picker("关联说话人", options, [this](int) { refresh(); });
    person_->setCurrentIndex(current);
    name_ = new TextField("本场姓名");
    name_->setValue(selection_.name);
    createPerson_ = new Switch("同时添加到说话人库", {});
    createPerson_->setChecked(selection_.linking);
    notice_ = new Label({}, type::body, tone::secondaryInk);
    save_ = defaultButton("保存", [this] { save(); });
    nameRows_ = box(column(12, {row(12, {new Label("本场姓名"), grow(name_)}),
                                row(12, {new Label("同时添加到说话人库"), stretch, createPerson_})}));
    setFont(scaled(type::body, context_.textScale()).font());
    setLayout(column(
        16,
        {sheetTitle("确认说话人"), row(12, {new Label("关联说话人"), grow(person_)}), nameRows_,
         new Label("关联姓名不会登记声纹。登记声纹需在本场说话人中单独确认。", type::callout, tone::secondaryInk),
         notice_, row(8, {stretch, cancelButton(), save_})},
        sheetPadding));
    // Connected once nameRows_, notice_ and save_ exist, since refresh uses all three.
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    observe(this, context_.sources(), [this] { refresh(); });
    // With no person preselected the name field is in use, so its text is selected and typing
    // replaces it at once.
    if (!chosenPerson()) {
        name_->selectAll();
        name_->setFocus();
    }
}

std::optional<Uuid> SpeakerNamingSheet::chosenPerson() const {
    const int index = person_->currentIndex();
    return index > 0 ? std::optional(people_[std::size_t(index - 1)].id) : std::nullopt;
}

// A chosen person makes the typed name irrelevant here: an invalid name blocks saving only while
// entry 0 is selected.
bool SpeakerNamingSheet::canSave() const {
    return !context_.speaker.sourceLocked() && (chosenPerson() || SpeakerRules::isValidName(name_->value()));
}

void SpeakerNamingSheet::save() {
    if (!canSave())
        return;
    const auto& catalog = context_.speaker.catalog();
    // The edit carries the catalogue's revision at the moment of saving; the token's own revision
    // stands in when no catalogue is loaded.
    const std::int64_t revision = catalog ? catalog->revision : selection_.token.catalogRevision;
    const std::optional<Uuid> person = chosenPerson();
    // The typed name is passed along even when a person is chosen, but the last argument is true
    // only without one, so a switch left on in the hidden rows has no effect.
    closeWhenDone(this, context_.app.executor,
                  context_.speaker.nameSlot(selection_.slot, selection_.token, person, name_->value(), revision,
                                            !person && createPerson_->isChecked()));
}

void SpeakerNamingSheet::refresh() {
    setShown(nameRows_, !chosenPerson());
    notice_->showText(context_.speaker.notice());
    save_->setEnabled(canSave());
}

// The correction sheet.

SpeakerCorrectionSheet::SpeakerCorrectionSheet(QWidget* parent, const SpeakerViewContext& context,
                                               const SpeakerReview& review, SpeakerTurn turn)
    : Sheet(parent, 460),
      context_(context),
      token_(review.token),
      turn_(turn),
      current_(review.label(turn.speakerID) ? std::optional(*review.label(turn.speakerID)) : std::nullopt),
      preview_(new ClipPreview(context, this)) {
    // Entry 0 makes a new speaker, so targets_ runs one place behind the picker. The turn's
    // present speaker is left out: with speakers A, B and C and a turn of B, entry 1 is A and
    // entry 2 is C, held as targets_[0] and targets_[1].
    std::vector<UiText> options{"新说话人"};
    for (const Uuid& id : review.roster.orderedIDs())
        if (id != turn.speakerID) {
            targets_.push_back(id);
            options.emplace_back(review.label(id) ? review.label(id)->name : std::string());
        }
    picker_ = new Picker("改为", options, [this](int) { refresh(); });
    // A speaker whose linked person was deleted stays in the list but cannot be chosen. This is
    // settled once, while the sheet is built; i + 1 steps over the new-speaker entry.
    if (const auto& snapshot = context.speaker.snapshot())
        for (std::size_t i = 0; i < targets_.size(); ++i)
            if (const SpeakerSlot* slot = snapshot->slot(targets_[i]); slot && slot->personDeleted)
                picker_->setOptionEnabled(int(i + 1), false);
    // The editor reads the range through the first callback and reports changes through the
    // second. The sheet owns the range, and selection_ stays empty until a change is reported.
    editor_ = new SpeakerRangeEditor(
        *preview_, token_, {turn.startFrame, turn.endFrame}, [this] { return frames(); },
        [this](FrameRange frames) {
            selection_ = frames;
            refresh();
        });
    note_ = new Label({}, type::body, tone::secondaryInk);
    notice_ = new Label({}, type::body, tone::secondaryInk);
    save_ = defaultButton("保存更正", [this] { save(); });
    setLayout(column(18,
                     {sheetTitle("更正发言"),
                      row(12, {new Label("当前说话人"), stretch,
                               new Label(current_ ? current_->name : std::string(), type::body, tone::secondaryInk)}),
                      row(12, {new Label("改为"), grow(picker_)}), divider(), editor_, note_,
                      row(8, {stretch, cancelButton(), save_}), notice_},
                     sheetPadding));
    observe(this, context_.sources(), [this] { refresh(); });
}

FrameRange SpeakerCorrectionSheet::frames() const {
    // Until then the whole turn counts as selected. A reported range that equals the turn gives
    // the same value, so blocked need not know whether anything was edited.
    return selection_.value_or(FrameRange{turn_.startFrame, turn_.endFrame});
}

std::optional<Uuid> SpeakerCorrectionSheet::target() const {
    const int index = picker_->currentIndex();
    return index > 0 ? std::optional(targets_[std::size_t(index - 1)]) : std::nullopt;
}

bool SpeakerCorrectionSheet::blocked() const {
    // For a speaker whose one turn covers frames 0 to 1000, moving 0 to 1000 to a new speaker is
    // blocked, while moving 0 to 500 there, or all of it to an existing speaker, is allowed.
    // Without a label for the speaker current_ is empty and nothing is blocked.
    return !target() && current_ && current_->count == 1 && frames() == FrameRange{turn_.startFrame, turn_.endFrame};
}

void SpeakerCorrectionSheet::save() {
    if (context_.speaker.sourceLocked() || blocked())
        return;
    // The token is that of the review the sheet was opened on, so it names the analysis to which
    // the turn and its frames belong.
    closeWhenDone(this, context_.app.executor,
                  context_.speaker.correct(token_, SpeakerEdits::Move{turn_.speakerID, turn_.id, frames(), target()}));
}

void SpeakerCorrectionSheet::refresh() {
    note_->setText(blocked() ? "这是唯一一段发言。请先选出要分给新说话人的部分，或改为已有说话人。"
                             : "仅修改选中时段的本场标注，不更改录音、转写文字或声纹。");
    notice_->showText(context_.speaker.notice());
    save_->setEnabled(!context_.speaker.sourceLocked() && !blocked());
}

// The voiceprint sheet.

SpeakerRememberSheet::SpeakerRememberSheet(QWidget* parent, const SpeakerViewContext& context,
                                           SpeakerRememberSelection selection)
    : Sheet(parent, 480),
      context_(context),
      selection_(std::move(selection)),
      frames_(selection_.initialFrames()),
      preview_(new ClipPreview(context, this)) {
    // Unlike the correction sheet, this one holds a definite range from the start, taken from the
    // selection's initial frames, so valid can judge it before the user touches the editor.
    editor_ = new SpeakerRangeEditor(
        *preview_, selection_.token, {selection_.turn.startFrame, selection_.turn.endFrame}, [this] { return frames_; },
        [this](FrameRange frames) { changeFrames(frames); });
    hint_ = new Label;
    consentBox_ = checkBox("同意将这段声纹保存在本机，用于跨会议候选匹配", [this](bool on) {
        consent_ = on;
        refresh();
    });
    failureLabel_ = new Label({}, type::body, tone::secondaryInk);
    progress_ = box(row(8, {new Spinner(14), new Label("正在核验选段")}));
    cancel_ = new Button("取消", [this] { cancel(); });
    pressOnEscape(cancel_);
    submit_ = defaultButton(selection_.compare ? "开始比对" : "登记声纹", [this] { submit(); });
    QWidget* mode = selection_.compare
                        ? static_cast<QWidget*>(new Label("仅与本机已登记的声纹比对，不保存新声纹。候选姓名需你确认。"))
                        : consentBox_;
    // Owned by the sheet also when a comparison leaves it out of the layout.
    consentBox_->setParent(this);
    setShown(consentBox_, !selection_.compare);
    setFont(scaled(type::body, context_.textScale()).font());
    setLayout(column(16,
                     {sheetTitle(selection_.compare ? "比对声纹" : "登记声纹", selection_.name), divider(), editor_,
                      hint_, divider(), mode, failureLabel_, row(8, {progress_, stretch, cancel_, submit_})},
                     sheetPadding));
    observe(this, context_.sources(), [this] { refresh(); });
}

// Stops a check that would go on for a sheet that is gone. The coroutine's QPointer is null by the
// time it resumes, so it returns without touching the sheet.
SpeakerRememberSheet::~SpeakerRememberSheet() {
    operation_.cancel();
}

// Both limits are inclusive and counted in frames; the hint in refresh words them as 6 to 30
// seconds.
bool SpeakerRememberSheet::valid() const {
    return frames_.size() >= minimumClipFrames && frames_.size() <= maximumClipFrames;
}

bool SpeakerRememberSheet::canSubmit() const {
    // A comparison needs voiceprints to compare with but no consent. Enrolment needs both the
    // global switch and the tick for this clip.
    const bool allowed =
        selection_.compare ? context_.comparableVoiceprints() : context_.voiceprintEnabled() && consent_;
    return allowed && valid() && !submitting_ && !context_.speaker.sourceLocked() &&
           context_.speaker.canRememberSnapshot() && context_.modelReady();
}

void SpeakerRememberSheet::changeFrames(FrameRange frames) {
    // A report of the range already held must not get further, or it would take back a consent
    // that still applies to the same stretch.
    if (frames == frames_)
        return;
    frames_ = frames;
    // A new stretch needs consent of its own.
    consent_ = false;
    consentBox_->setChecked(false);
    failure_.reset();
    refresh();
}

void SpeakerRememberSheet::submit() {
    if (!canSubmit())
        return;
    preview_->stop();
    submitting_ = true;
    failure_.reset();
    // The job is kept so that cancel and the destructor can reach it, and the coroutines ask it
    // whether they were cancelled. The enrolment gets its own copies of the range and the consent
    // as they were when the button was pressed.
    operation_ = selection_.compare
                     ? spawnLogged(context_.app.executor,
                                   compare(this, context_.speaker,
                                           {selection_.turn.speakerID, frames_.start, frames_.end}, selection_.token))
                     : spawnLogged(context_.app.executor, enrol(this, context_, selection_, frames_, consent_));
    refresh();
}

Task<> SpeakerRememberSheet::compare(QPointer<SpeakerRememberSheet> sheet, SpeakerController& speaker,
                                     MeetingSpeakers::Clip clip, SpeakerAnalysisToken token) {
    const SpeakerEditResult result = co_await speaker.compare(clip, token);
    if (!sheet)
        co_return;
    // Cancellation is tested before the result, so a cancelled comparison ends without a failure
    // text whatever the controller returned.
    if (sheet->operation_.isCancelled())
        sheet->finish(std::nullopt);
    else if (result == SpeakerEditResult::done)
        sheet->dismiss();
    else
        sheet->finish(failureText(speaker, result));
}

// Enrolment has two stages: the controller first turns the clip and the consent into an intent, or
// into nothing, and then remembers that intent. Between them the sheet, the cancellation and the
// global switch are tested again, so turning the switch off during the first wait stops the
// enrolment before remember is called. The context is the coroutine's own copy and does not depend
// on the sheet.
Task<> SpeakerRememberSheet::enrol(QPointer<SpeakerRememberSheet> sheet, SpeakerViewContext context,
                                   SpeakerRememberSelection selection, FrameRange frames, bool consent) {
    SpeakerController& speaker = context.speaker;
    const auto intent =
        co_await speaker.intent(selection.turn.speakerID, selection.token, frames.start, frames.end, consent);
    if (!sheet)
        co_return;
    if (!intent || sheet->operation_.isCancelled() || !context.voiceprintEnabled()) {
        // An intent that did arrive means the stop came from a cancel or from the switch, which
        // needs no message. Only a missing intent without a cancel is reported.
        const bool quiet = sheet->operation_.isCancelled() || intent;
        sheet->finish(quiet ? std::nullopt : std::optional(speaker.notice().value_or("未能核验选段，请重试")));
        co_return;
    }
    const SpeakerEditResult result = co_await speaker.remember(*intent);
    if (!sheet)
        co_return;
    if (sheet->operation_.isCancelled())
        sheet->finish(std::nullopt);
    else if (result == SpeakerEditResult::done)
        sheet->dismiss();
    else
        sheet->finish(failureText(speaker, result));
}

// Without a failure the old failure_ is left as it is; submit has already cleared it. Resetting
// operation_ lets go of the job that has ended.
void SpeakerRememberSheet::finish(std::optional<std::string> failure) {
    if (failure)
        failure_ = std::move(failure);
    submitting_ = false;
    operation_ = {};
    refresh();
}

void SpeakerRememberSheet::reject() {
    if (submitting_ || context_.speaker.pending())
        return;
    cancel();
}

void SpeakerRememberSheet::cancel() {
    // The handle is copied because finish may reset operation_ while cancelAndClose still has to
    // join the job.
    const Job<> operation = operation_;
    operation.cancel();
    // With nothing running or pending there is nothing to wait for. Otherwise the sheet stays
    // until the controller and the job have ended.
    if (!submitting_ && !context_.speaker.pending())
        return dismiss();
    spawnLogged(context_.app.executor, cancelAndClose(this, context_.speaker, operation));
}

Task<> SpeakerRememberSheet::cancelAndClose(QPointer<SpeakerRememberSheet> sheet, SpeakerController& speaker,
                                            Job<> operation) {
    // The controller is told to cancel before the job is joined; joining first would wait for the
    // check to run its course.
    co_await speaker.cancel();
    co_await operation.join();
    if (!sheet)
        co_return;
    // A cancelled verification may have stopped before it could settle the sheet.
    if (sheet->submitting_)
        sheet->finish(std::nullopt);
    // While the source is still locked the sheet stays open, and the cancel button can be used
    // again.
    if (!speaker.sourceLocked())
        sheet->dismiss();
}

void SpeakerRememberSheet::refresh() {
    const bool ok = valid();
    hint_->setText(ok ? "内置模型单独核验选段。请确认只有一人在清晰发言。" : "请选择 6–30 秒连续的单人发言。");
    hint_->setTone(ok ? tone::secondaryInk : tone::caution);
    // The range and the consent are frozen during a check, so what the sheet shows stays what is
    // being checked.
    editor_->setEnabled(!submitting_);
    consentBox_->setEnabled(!submitting_);
    failureLabel_->showText(failure_);
    setShown(progress_, submitting_);
    cancel_->setText(context_.speaker.pending() ? "重试取消" : "取消");
    cancel_->setEnabled(!context_.speaker.cancelling());
    submit_->setEnabled(canSubmit());
}

} // namespace orvane
