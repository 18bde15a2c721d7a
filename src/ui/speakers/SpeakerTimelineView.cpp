/*
 * Shows the speakers of one recording in a dialog with a sidebar, a header of actions for the
 * active speaker, the list of turns and a footer. A change in the observed sources runs refresh,
 * which first lets rebuild adopt a new analysis and then fills the parts. Sidebar and header each
 * keep a key of what they display and are made anew only when it differs. Edits go to the
 * controller, and their outcome comes back through refresh. The dialogs opened from here and the
 * turn list share the token of the analysis on view, which ties an edit to it.
 */
#include "ui/speakers/SpeakerTimelineView.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/Preferences.h"
#include "app/playback/PlaybackController.h"
#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"
#include "ui/kit/Painting.h"
#include "ui/speakers/SpeakerAvatar.h"
#include "ui/speakers/SpeakerSheets.h"
#include "ui/speakers/SpeakerTurnList.h"
#include "ui/speakers/SpeakerVisual.h"

#include <QAbstractButton>

namespace orvane {
namespace {

TextStyle scaled(TextStyle style, double scale) {
    style.size *= scale;
    return style;
}

SpeakerAvatar* avatarOf(const MeetingSpeakers::Label& label, int size) {
    return new SpeakerAvatar(SpeakerVisual::color(label.index), SpeakerVisual::initial(label.name), size);
}

// A speaker of the sidebar: avatar, name, and the number of turns with the speaking time.
class SpeakerRow : public QAbstractButton {
public:
    // A row's active state is fixed for its lifetime; fillSidebar makes new rows when another
    // speaker becomes active.
    SpeakerRow(const MeetingSpeakers::Label& label, double seconds, bool active, double scale, Action action)
        : active_(active) {
        setCheckable(false);
        setAccessibleName(QString::fromStdString(label.name));
        setAccessibleDescription(active ? "已选中" : "");
        setTip(this, label.name);
        setCursor(Qt::PointingHandCursor);
        auto* name = (new Label(label.name, scaled({13, QFont::Medium}, scale)))->lines(1);
        auto* detail = (new Label(fmt::format("{} 段 · {}", label.count, TimeFormatting::timestamp(seconds)),
                                  scaled(type::caption, scale), tone::secondaryInk))
                           ->lines(1);
        // The labels take no mouse events, so a click on the text lands on the row.
        for (QWidget* child : std::initializer_list<QWidget*>{name, detail})
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        setLayout(row(10, {avatarOf(label, 32), grow(column(4, {name, detail}))}, padding(10, 6)));
        connect(this, &QAbstractButton::clicked, this, std::move(action));
    }

    bool isActive() const { return active_; }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // QAbstractButton leaves painting to its subclasses. An inactive row needs no background, and
    // its child widgets draw themselves.
    void paintEvent(QPaintEvent*) override {
        if (!active_)
            return;
        WidgetPainter painter(this);
        fillRounded(painter, rect(), 9, theme().palette().selection(rect()));
    }

private:
    bool active_;
};

} // namespace

// The first fact that applies wins, so the order is the rule. A linked speaker with one voiceprint
// and enrolment switched off gets the text for one enrolled voiceprint, because the count is
// tested before the switch; with an unusable snapshot the same speaker is told to run the
// recognition again.
std::string voiceStatus(const SpeakerVoiceFacts& facts) {
    if (!facts.canRemember)
        return "模型版本不同，请重新识别";
    if (!facts.ready)
        return "内置声纹模型未就绪";
    if (!facts.hasClip)
        return "没有连续 6 秒的单人发言";
    if (facts.count >= int(SpeakerLimits::maximumTemplates))
        return fmt::format("已登记 {} 份声纹，已达上限", facts.count);
    if (facts.count >= 1)
        return fmt::format("已登记 {} 份声纹", facts.count);
    // Comparing does not depend on the enrolment switch, so this is tested before the text that
    // says enrolment is off.
    if (!facts.linked && facts.comparable)
        return "可与本机声纹比对";
    if (!facts.voiceprintEnabled)
        return "声纹登记已关闭";
    if (facts.linked)
        return "可用单人发言 · 6–30 秒";
    return "关联人物后可登记声纹";
}

// The window grows more slowly than the text: at scale 1.5 it is 840 by 585, against 760 by 540 at
// scale 1.
QSize SpeakerTimelineView::frameSize(double scale) {
    return {int(760 + 160 * (scale - 1)), int(540 + 90 * (scale - 1))};
}

// Scale 1.5 gives 208 + 33 = 241.
int SpeakerTimelineView::sidebarWidth(double scale) {
    return int(208 + 66 * (scale - 1));
}

SpeakerTimelineView::SpeakerTimelineView(QWidget* parent, const SpeakerViewContext& context, Uuid recordingID,
                                         double scale)
    : Sheet(parent, frameSize(scale).width(), frameSize(scale).height()),
      context_(context),
      recordingID_(recordingID),
      scale_(scale),
      preview_(new ClipPreview(context, this)) {
    setAccessibleName("本场说话人");
    setFont(scaled(type::body, scale).font());

    count_ = new Label({}, type::body, tone::secondaryInk);
    reanalyze_ = (new Button("重新识别", [this] {
                     dismiss();
                     if (context_.reanalyze)
                         context_.reanalyze();
                 }))->symbol("arrow.clockwise");
    // Goes through reject rather than dismiss, so the lock is respected here too.
    done_ = new Button("完成", [this] { reject(); });
    QBoxLayout* headerRow = row(10, {sheetTitle("本场说话人"), count_, stretch, reanalyze_, done_}, padding(20, 15));

    modelLine_ = new Label({}, scaled({11, QFont::Medium}, scale), tone::secondaryInk);
    speakers_ = column(3);
    auto* sidebar = new SidebarSurface;
    sidebar->setFixedWidth(sidebarWidth(scale));
    QScrollArea* speakerList = scrolled(column(0, {speakers_, stretch}, padding(9, 0)));
    sidebar->setLayout(column(10, {modelLine_, grow(speakerList)}, {18, 16, 0, 0}));

    header_ = column(13);
    // The turn list opens no dialogs and keeps no selection of its own for these actions; it calls
    // back into the view, which stops the preview before it acts.
    SpeakerTurnActions actions{
        .showAllTurns = [this](bool all) { showAllTurns(all); },
        .correct = [this](const SpeakerTurn& turn) { correct(turn); },
        .name = [this](SpeakerNamingSelection selection) { name(std::move(selection)); },
        .remember = [this](SpeakerRememberSelection selection) { remember(std::move(selection)); },
        .select = [this](const Uuid& id) { select(id); },
    };
    turns_ = new SpeakerTurnList(context_, *preview_, std::move(actions));
    QWidget* detail = box(column(0, {box(column(0, {header_}, padding(20, 16))), divider(), grow(turns_)}));
    reviewBox_ = box(row(0, {sidebar, divider(Qt::Vertical), grow(detail)}));
    empty_ = new EmptyDetail("waveform.slash", "未检测到发言");
    waiting_ = box(column(0, {stretch, centered(new Spinner(20)), stretch}));
    content_ = box(column(0, {grow(reviewBox_), grow(empty_), grow(waiting_)}));

    voiceprints_ = new Switch("允许登记声纹", [this](bool on) { context_.setVoiceprintEnabled(on); });
    auto* voiceprintLabel = new Label("允许登记声纹", scaled(type::callout, scale));
    QWidget* voiceprintBox = box(row(6, {voiceprints_, voiceprintLabel}));
    setTip(voiceprintBox, "全局开关。登记时需单独同意，关闭不删除已有声纹。");
    busyText_ = new Label({}, scaled(type::callout, scale), tone::secondaryInk);
    cancel_ = new Button("取消", [this] { spawnLogged(context_.app.executor, context_.speaker.cancel()); });
    busy_ = box(row(8, {new Spinner(14), busyText_, cancel_}));
    notice_ = (new Label({}, scaled(type::callout, scale), tone::secondaryInk))->lines(2);
    lock_ = (new Label("声纹仅保存在本机", scaled(type::callout, scale), tone::secondaryInk))->symbol("lock");
    QBoxLayout* footer = row(10, {voiceprintBox, gap(8), stretch, busy_, notice_, lock_}, padding(20, 12));

    setLayout(column(0, {headerRow, divider(), grow(content_), divider(), footer}));
    observe(this, Sources{&context_.speaker, &context_.app.preferences, &context_.app.activity}, [this] { refresh(); });
}

// The dialogs are children of this view, and QWidget deletes children only after this body has run
// and the view's own members are gone. Their destroyed signal would then call stopPreview on a
// half-destroyed view, so the connections are cut first.
SpeakerTimelineView::~SpeakerTimelineView() {
    // The sheets go after this part of the view.
    for (Sheet* sheet : {naming_.data(), remembering_.data(), correcting_.data()})
        if (sheet)
            disconnect(sheet, nullptr, this, nullptr);
    stopPreview();
    dropSuggestion();
}

// Closing is refused while the source is locked; refresh also disables the done button for that
// time.
void SpeakerTimelineView::reject() {
    if (context_.speaker.sourceLocked())
        return;
    Sheet::reject();
}

const std::optional<SpeakerCandidate>& SpeakerTimelineView::suggestion() const {
    return context_.speaker.suggestion();
}

void SpeakerTimelineView::dropSuggestion() {
    // The comparison's result is the controller's, which forgets it; the store never knew of it.
    context_.dropSuggestion();
}

void SpeakerTimelineView::stopPreview() {
    preview_->stop();
}

// Without a selection the first speaker of the roster is active. An empty roster gives none, and
// refresh then shows no review.
std::optional<Uuid> SpeakerTimelineView::activeSpeaker() const {
    if (selected_)
        return selected_;
    if (review_ && !review_->roster.orderedIDs().empty())
        return review_->roster.orderedIDs().front();
    return std::nullopt;
}

// Runs at each refresh but adopts a snapshot only when its token differs from the last one seen,
// so a refresh for another reason leaves the review and the selection alone.
void SpeakerTimelineView::rebuild() {
    const auto& snapshot = context_.speaker.snapshot();
    const std::optional<SpeakerAnalysisToken> token = snapshot ? std::optional(snapshot->token) : std::nullopt;
    if (token == builtFor_)
        return;
    // Recorded before the snapshot is known to give a review for this recording, so one that gives
    // none is tried only once. The old review_ stays in that case, and refresh hides it because
    // the tokens differ.
    builtFor_ = token;
    if (!snapshot)
        return;
    std::optional<SpeakerReview> review = SpeakerReview::of(*snapshot, recordingID_);
    if (!review)
        return;
    const auto& ids = review->roster.orderedIDs();
    // The selection survives a new analysis as long as its speaker still has a label there.
    // Otherwise the first speaker takes over, and the preview and suggestion of the former one go.
    if (!selected_ || !review->label(*selected_)) {
        const std::optional<Uuid> first = ids.empty() ? std::nullopt : std::optional(ids.front());
        if (selected_ != first) {
            selected_ = first;
            stopPreview();
            dropSuggestion();
        }
    }
    review_ = std::move(review);
    // Clearing the keys forces new widgets even where the texts are the same, because the header's
    // callbacks hold the token and a pointer to the snapshot of the review they were built from.
    // Neither key is ever built empty, so the next comparison must differ.
    headerKey_.clear();
    sidebarKey_.clear();
}

void SpeakerTimelineView::select(const Uuid& id) {
    if (selected_ == id)
        return;
    // Set before the calls below, so any refresh that dropping the suggestion sets off already
    // sees the new speaker.
    selected_ = id;
    // The suggestion and the preview belonged to the speaker shown before.
    stopPreview();
    dropSuggestion();
    refresh();
}

// A click on a sidebar row calls this with false each time; the early return spares a second
// refresh when the list is already limited to one speaker.
void SpeakerTimelineView::showAllTurns(bool all) {
    if (allTurns_ == all)
        return;
    allTurns_ = all;
    stopPreview();
    refresh();
}

void SpeakerTimelineView::refresh() {
    // Comes first, since everything below reads review_ and selected_, which it may replace.
    rebuild();
    const auto& snapshot = context_.speaker.snapshot();
    const std::optional<Uuid> active = activeSpeaker();
    const MeetingSpeakers::Label* label = review_ && active ? review_->label(*active) : nullptr;
    // review_ can outlast the snapshot it was made from, so the tokens are compared to keep an
    // outdated review off the screen.
    const bool showsReview = snapshot && review_ && review_->token == snapshot->token && label;
    const bool locked = context_.speaker.sourceLocked();

    count_->showText(review_ ? fmt::format("{} 人", review_->roster.orderedIDs().size()) : std::string());
    reanalyze_->setEnabled(canAnalyzeSpeakers(context_.app.activity.facts()));
    reanalyze_->tip(needsLongSpeakerModel(context_.app.activity.facts()) ? "长录音需选择 NVIDIA 增强模型"
                                                                         : "重新分析说话人");
    done_->setEnabled(!locked);
    setDismissible(!locked);

    // Exactly one of the three is shown: the review, the empty page for a snapshot without turns,
    // or the spinner when there is no snapshot or it does not match the review.
    setShown(reviewBox_, showsReview);
    setShown(empty_, !showsReview && snapshot && snapshot->turns.empty());
    setShown(waiting_, !showsReview && !(snapshot && snapshot->turns.empty()));
    if (showsReview) {
        modelLine_->setText(context_.speaker.isNemotronSnapshot() ? "NVIDIA · 本机分析" : "内置标准 · 本机分析");
        fillSidebar(*active);
        fillHeader(*active, *label);
        turns_->show(*review_, *active, review_->roster.snapshot(), allTurns_, scale_);
    }
    fillFooter();
}

// The key holds the active speaker and each name with its count, as in "id|Ann:3|Bob:5". Speaking
// times are left out, because they change only with review_, and rebuild clears the key then.
void SpeakerTimelineView::fillSidebar(const Uuid& active) {
    std::string key = active.string();
    for (const Uuid& id : review_->roster.orderedIDs())
        if (const auto* label = review_->label(id))
            key += fmt::format("|{}:{}", label->name, label->count);
    // Without this each refresh would delete and remake the rows, and a row would lose its
    // keyboard focus.
    if (key == sidebarKey_)
        return;
    sidebarKey_ = std::move(key);
    clearLayout(speakers_);
    for (const Uuid& id : review_->roster.orderedIDs()) {
        const MeetingSpeakers::Label* label = review_->label(id);
        if (!label)
            continue;
        // A speaker without an entry has no measured speaking time and is shown with 0.
        const auto seconds = review_->duration.find(id);
        append(speakers_, new SpeakerRow(*label, seconds == review_->duration.end() ? 0 : seconds->second, id == active,
                                         scale_, [this, id] {
                                             select(id);
                                             showAllTurns(false);
                                         }));
    }
}

void SpeakerTimelineView::fillHeader(const Uuid& id, const MeetingSpeakers::Label& label) {
    const SpeakerAnalysisSnapshot& snapshot = review_->roster.snapshot();
    const auto& catalog = context_.speaker.catalog();
    const SpeakerSlot* slot = snapshot.slot(id);
    // A link that no longer leads to a living person counts as no link, and the number of
    // voiceprints is then 0.
    const SpeakerPerson* person = livingPerson(catalog, slot ? slot->personID : std::nullopt);
    const int count = person ? voiceprintCount(catalog, person->id) : 0;
    const auto clip = review_->clips.find(id);
    const bool hasClip = clip != review_->clips.end();
    const bool ready = context_.modelReady();
    const bool comparable = context_.comparableVoiceprints();
    const bool canRemember = context_.speaker.canRememberSnapshot();
    const bool voiceprints = context_.voiceprintEnabled();

    // The suggestion of the last comparison, else the one stored for this speaker; shown only while it is current.
    std::optional<SpeakerCandidate> candidate = suggestion();
    if (!candidate)
        if (const auto stored = std::ranges::find(snapshot.candidates, id, &SpeakerCandidate::slotID);
            stored != snapshot.candidates.end())
            candidate = *stored;
    const SpeakerPerson* suggested = nullptr;
    // The candidate must be for this speaker, and the catalogue and the person must still have the
    // revisions recorded in it. One made at catalogue revision 7 is no longer offered at revision
    // 8, and the status line appears in its place.
    if (candidate && candidate->slotID == id && catalog && catalog->revision == candidate->catalogRevision)
        if (const SpeakerPerson* found = livingPerson(catalog, candidate->personID);
            found && found->revision == candidate->personRevision)
            suggested = found;

    // Lists the values that decide what the header shows. A value newly used below has to be added
    // here, or the header would keep its old state after that value changes.
    const std::string key =
        fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", id, label.name, label.count, person ? person->name : "-",
                    count, hasClip, ready, comparable, canRemember, voiceprints, suggested ? suggested->name : "-",
                    suggestion().has_value(), review_->roster.orderedIDs().size());
    // The lock is not part of the key, so on an unchanged header it is applied to the existing
    // widgets. This keeps them alive while an operation starts and ends.
    if (key == headerKey_) {
        for (int i = 0; i < header_->count(); ++i)
            if (QWidget* widget = header_->itemAt(i)->widget())
                widget->setEnabled(!context_.speaker.sourceLocked());
        return;
    }
    headerKey_ = key;
    clearLayout(header_);

    // The name offered for editing is the one stored in the slot, empty if there is none, rather
    // than the label on display.
    SpeakerNamingSelection naming{.slot = id, .token = snapshot.token, .name = slot ? slot->name.value_or("") : ""};
    if (person)
        naming.personID = person->id;

    auto* nameLabel = (new Label(label.name, scaled({17, QFont::DemiBold}, scale_)))->lines(1);
    setTip(nameLabel, label.name);
    auto* rename = new IconButton("pencil", "修改本场姓名或关联人物", [this, naming] { name(naming); }, 24, 12);
    const std::string status = !person                      ? "未关联人物"
                               : person->name == label.name ? "已关联说话人库"
                                                            : "已关联 · " + person->name;
    QBoxLayout* top =
        row(12, {avatarOf(label, 44),
                 column(4, {row(6, {nameLabel, rename}),
                            (new Label(status, scaled(type::callout, scale_), tone::secondaryInk))->lines(1)}),
                 stretch});
    if (!person) {
        auto linking = naming;
        // In the naming dialog this only turns on the switch that also adds the name to the
        // library; the rest of the selection equals that of the pencil button.
        linking.linking = true;
        append(top, (new Button("关联人物…", [this, linking] { name(linking); }))->symbol("person.badge.plus"));
    }
    // Merging needs a second speaker to merge into.
    if (review_->roster.orderedIDs().size() > 1) {
        auto* mergeButton = (new Button("合并到", Button::Role::normal))->symbol("arrow.triangle.merge");
        mergeButton->tip("重复识别了同一个人？将全部发言合并到另一位说话人。");
        mergeButton->menu(
            [this, id, snapshot = &snapshot](QMenu& menu) {
                // The other speakers are read from the review when the menu is filled. One whose
                // linked person was deleted is listed but disabled, as in the correction dialog.
                for (const Uuid& other : review_->roster.orderedIDs()) {
                    if (other == id)
                        continue;
                    const SpeakerSlot* otherSlot = snapshot->slot(other);
                    const auto* otherLabel = review_->label(other);
                    addItem(menu, {.text = otherLabel ? otherLabel->name : std::string(),
                                   .action = [this, other] { askMerge(other); },
                                   .enabled = !(otherSlot && otherSlot->personDeleted)});
                }
            },
            true);
        append(top, mergeButton);
    }

    QBoxLayout* second = nullptr;
    if (suggested) {
        // These are copies because the buttons are pressed later, when the catalogue that
        // suggested points into may have been replaced.
        const SpeakerCandidate chosen = *candidate;
        const SpeakerPerson match = *suggested;
        const SpeakerAnalysisToken token = snapshot.token;
        auto* notHim = new Button("不是", [this, chosen, token] {
            // The result of a comparison is simply dropped, while a candidate stored in the
            // snapshot has to be rejected through an edit. Which of the two applies is asked at
            // the click.
            if (suggestion()) {
                dropSuggestion();
                refresh();
            } else
                spawnLogged(context_.app.executor, [](Task<SpeakerEditResult> edit) -> Task<> {
                    co_await std::move(edit);
                }(context_.speaker.reject(chosen, token)));
        });
        auto* linkAll = new Button(
            fmt::format("关联全部 {} 段", label.count), Button::Role::prominent, [this, chosen, token, match, id] {
                // The result of a comparison is accepted by linking the speaker to the person,
                // with the catalogue revision the candidate was made at; no new person is created.
                // A stored candidate has its own confirming edit.
                auto edit = suggestion() ? context_.speaker.nameSlot(id, token, match.id, match.name,
                                                                     chosen.catalogRevision, false)
                                         : context_.speaker.confirm(chosen, token);
                // The lambda captures nothing and takes the edit as a parameter, because
                // parameters live in the coroutine's frame, while captures would die with the
                // temporary lambda at the end of this statement.
                spawnLogged(context_.app.executor,
                            [](Task<SpeakerEditResult> run) -> Task<> { co_await std::move(run); }(std::move(edit)));
            });
        second = row(8, {(new Label("可能是 " + match.name))->symbol("waveform")->lines(1), stretch, notHim, linkAll});
    } else {
        // The facts are given by position, so their order must match the members of
        // SpeakerVoiceFacts. Most are bools, and a swapped pair would compile unnoticed.
        auto* line =
            new Label(voiceStatus({canRemember, ready, hasClip, count, person != nullptr, comparable, voiceprints}),
                      scaled(type::callout, scale_), tone::secondaryInk);
        second = row(10, {new SymbolView("waveform", 12, tone::accent), grow(line)});
        // The clip iterator may be read only when hasClip is true. An unlinked speaker can then be
        // compared, and a linked one can be enrolled while the switch is on and the limit is not
        // reached; for the rest the status line stands alone.
        if (hasClip && ready && canRemember) {
            const MeetingSpeakers::Clip chosen = clip->second;
            if (!person && comparable)
                append(second, new Button("比对声纹…", [this, chosen, token = snapshot.token, name = label.name] {
                           remember({.turn = chosen, .token = token, .name = name, .compare = true});
                       }));
            else if (person && voiceprints && count < int(SpeakerLimits::maximumTemplates))
                append(second, new Button(count == 0 ? "登记声纹…" : "补充声纹…", Button::Role::prominent,
                                          [this, chosen, token = snapshot.token, name = person->name] {
                                              remember({.turn = chosen, .token = token, .name = name});
                                          }));
        }
    }
    // Both rows are wrapped in widgets rather than added as bare layouts: the lock is set through
    // itemAt(i)->widget(), which is null for a layout.
    QWidget* topBox = box(top);
    QWidget* secondBox = box(second);
    append(header_, topBox);
    append(header_, secondBox);
    topBox->setEnabled(!context_.speaker.sourceLocked());
    secondBox->setEnabled(!context_.speaker.sourceLocked());
}

// Exactly one of three things stands at the right: the busy row during a comparison or a pending
// task, else the notice, else the line that says voiceprints stay on this computer.
void SpeakerTimelineView::fillFooter() {
    SpeakerController& speaker = context_.speaker;
    const bool locked = speaker.sourceLocked();
    // The switch is set from the stored setting on each refresh, so it follows a change made
    // elsewhere.
    voiceprints_->setChecked(context_.voiceprintEnabled());
    voiceprints_->setEnabled(!locked);
    const bool working = speaker.comparing() || speaker.pending();
    setShown(busy_, working);
    busyText_->setText(speaker.pending() ? "等待任务结束" : "正在比对声纹");
    cancel_->setEnabled(!speaker.cancelling());
    setShown(notice_, !working && speaker.notice());
    notice_->setText(speaker.notice());
    setTip(notice_, speaker.notice());
    setShown(lock_, !working && !speaker.notice());
}

// A naming dialog still open is dismissed first, so the pointer follows the newest one. The
// preview is stopped before the dialog opens and again when it is destroyed.
void SpeakerTimelineView::name(SpeakerNamingSelection selection) {
    stopPreview();
    if (naming_)
        naming_->dismiss();
    naming_ = new SpeakerNamingSheet(this, context_, std::move(selection));
    connect(naming_, &QObject::destroyed, this, [this] { stopPreview(); });
    naming_->present();
}

void SpeakerTimelineView::remember(SpeakerRememberSelection selection) {
    stopPreview();
    if (remembering_)
        remembering_->dismiss();
    remembering_ = new SpeakerRememberSheet(this, context_, std::move(selection));
    connect(remembering_, &QObject::destroyed, this, [this] { stopPreview(); });
    remembering_->present();
}

void SpeakerTimelineView::correct(const SpeakerTurn& turn) {
    stopPreview();
    if (!review_)
        return;
    if (correcting_)
        correcting_->dismiss();
    // The dialog copies the token, the turn, the label and the target ids it needs, so review_ may
    // be replaced while it is open.
    correcting_ = new SpeakerCorrectionSheet(this, context_, *review_, turn);
    correcting_->present();
}

// The active speaker is the one that disappears, and target keeps its name and link. Without a
// label for the active speaker there is nothing to word the question with, so none is asked.
void SpeakerTimelineView::askMerge(const Uuid& target) {
    stopPreview();
    const std::optional<Uuid> active = activeSpeaker();
    if (!review_ || !active || !review_->label(*active))
        return;
    const MeetingSpeakers::Label& from = *review_->label(*active);
    const auto* into = review_->label(target);
    const std::string message =
        fmt::format("「{}」的全部 {} 段发言将归入「{}」，保留目标的姓名和关联。只修改本场标注，人物与声纹不变。",
                    from.name, from.count, into ? into->name : std::string());
    // The token and both ids are captured when the question is asked. Another selection or a new
    // analysis while the alert is open therefore does not change which speakers the answer refers
    // to.
    showAlert(this, "合并说话人？", message,
              {{"取消", AlertButton::Role::cancel, [this] { stopPreview(); }},
               {"合并", AlertButton::Role::destructive, [this, token = review_->token, from = *active, target] {
                    stopPreview();
                    spawnLogged(context_.app.executor, merge(this, context_.speaker, token, from, target));
                }}});
}

// Static and with a QPointer, since the view may be closed during the wait. Only a finished merge
// moves the selection to the remaining speaker; after any other result the selection stays as it
// was.
Task<> SpeakerTimelineView::merge(QPointer<SpeakerTimelineView> view, SpeakerController& speaker,
                                  SpeakerAnalysisToken token, Uuid from, Uuid into) {
    const SpeakerEditResult result = co_await speaker.correct(token, SpeakerEdits::Merge{from, into});
    if (view && result == SpeakerEditResult::done)
        view->select(into);
}

} // namespace orvane
