/*
 * Shows the people of the speaker catalog in a list beside a profile of the chosen one, and lets
 * the user create, rename, forget or delete a person and enrol a voice. What is on show is derived
 * in `refresh`, which runs when an observed source changes and after changes in the sheet itself:
 * it filters the people, settles the selection, updates the model and then fills the profile.
 * Saving a name and reading the linked recordings run as spawned tasks that hold the sheet by
 * QPointer and end in `refresh`.
 */
#include "ui/speakers/SpeakerPeopleSheet.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/Preferences.h"
#include "base/FoldedText.h"
#include "base/Text.h"
#include "core/library/TimeFormatting.h"
#include "core/speakers/SpeakerRules.h"
#include "local/speakers/SpeakerStore.h"
#include "ui/kit/Kit.h"
#include "ui/kit/Painting.h"
#include "ui/speakers/SpeakerAvatar.h"
#include "ui/speakers/SpeakerSheets.h"
#include "ui/speakers/SpeakerVisual.h"

#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace orvane {
namespace {

SpeakerAvatar* personAvatar(const SpeakerPerson& person, int size) {
    return new SpeakerAvatar(SpeakerVisual::color(person.id), SpeakerVisual::initial(person.name), size, 0.14);
}

// Drops the edit's result, so that `askToForget` can spawn it as a plain task; the sheet is not
// told here how the edit went.
Task<> ignoring(Task<SpeakerEditResult> edit) {
    co_await std::move(edit);
}

} // namespace

class SpeakerPeopleSheet::Model : public QAbstractListModel {
public:
    static constexpr const char* enrolledMark = "声音特征已登记";

    using QAbstractListModel::QAbstractListModel;

    // New people or enrolments reset the model, which makes the view lose its current row;
    // `refresh` sets that again afterwards. A change of the active person alone only repaints the
    // rows, so the view keeps its place.
    void assign(std::vector<SpeakerPerson> people, std::set<Uuid> enrolled, std::optional<Uuid> active) {
        if (people != people_ || enrolled != enrolled_) {
            beginResetModel();
            people_ = std::move(people);
            enrolled_ = std::move(enrolled);
            active_ = std::move(active);
            endResetModel();
        } else if (active != active_) {
            active_ = std::move(active);
            if (!people_.empty())
                Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        }
    }
    const SpeakerPerson& person(int row) const { return people_.at(std::size_t(row)); }
    bool isEnrolled(const Uuid& id) const { return enrolled_.contains(id); }
    bool isActive(const Uuid& id) const { return active_ == id; }

    // The row of `id`, or -1.
    int rowOf(const std::optional<Uuid>& id) const {
        // An empty `id` equals no person and so ends in -1 without a check of its own.
        const auto found = std::ranges::find(people_, id, &SpeakerPerson::id);
        return found == people_.end() ? -1 : int(found - people_.begin());
    }

    int rowCount(const QModelIndex& = {}) const override { return int(people_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        const SpeakerPerson& shown = person(index.row());
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
            return QString::fromStdString(shown.name);
        // The selection's fill and the waveform symbol are only painted, so a screen reader gets
        // them in words: a chosen person with a voice gives "已选中，声音特征已登记".
        if (role == Qt::AccessibleDescriptionRole) {
            std::vector<std::string> marks;
            if (isActive(shown.id))
                marks.emplace_back("已选中");
            if (isEnrolled(shown.id))
                marks.emplace_back(enrolledMark);
            return QString::fromStdString(text::join(marks, "，"));
        }
        return {};
    }

private:
    std::vector<SpeakerPerson> people_;
    std::set<Uuid> enrolled_;
    std::optional<Uuid> active_;
};

// A person of the list: avatar, name, and a mark when a voiceprint is enrolled.
class SpeakerPeopleSheet::Row : public QStyledItemDelegate {
public:
    Row(const Model& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    // The same for each row, as `setUniformItemSizes` on the list requires.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, 38}; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const SpeakerPerson& person = model_.person(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(10, 0, -10, 0);
        if (model_.isActive(person.id))
            fillRounded(*painter, row, 9, theme().palette().selection(row));
        const QRect content = contentOf(option.rect);
        // The avatar is painted here rather than made as a widget for each row. Its opacity of
        // 0.14 and its letter of 0.43 times the size repeat those of `personAvatar` and
        // SpeakerAvatar; a change there has to be made here too, or list and profile differ.
        const QRectF disc(content.left(), content.center().y() - 15, 30, 30);
        QColor color = SpeakerVisual::color(person.id);
        QColor wash = color;
        wash.setAlphaF(0.14f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(wash);
        painter->drawEllipse(disc);
        painter->setPen(color);
        painter->setFont(TextStyle{30 * 0.43, QFont::DemiBold}.font());
        painter->drawText(disc, Qt::AlignCenter, QString::fromStdString(SpeakerVisual::initial(person.name)));
        int right = content.right();
        if (model_.isEnrolled(person.id)) {
            drawSymbol(*painter, "waveform", markOf(content), 12, tone::accent.color());
            // The mark's 16 and a gap of 9 are taken from the name. In a row 232 wide that starts
            // at 0, the content runs from 19 to 212 and the disc ends at 49, so the name gets 212
            // - 49 - 9 = 154 without a mark and 129 with one.
            right -= 16 + 9;
        }
        const QFont body = option.font;
        painter->setFont(body);
        painter->setPen(tone::ink.color());
        const QRect name(int(disc.right()) + 9, content.top(), right - int(disc.right()) - 9, content.height());
        painter->drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(body).elidedText(QString::fromStdString(person.name), Qt::ElideRight,
                                                        std::max(0, name.width())));
        if (option.state & QStyle::State_HasFocus && hasKeyboardFocus(option.widget))
            drawFocusRing(*painter, row, 9);
        painter->restore();
    }

    // Over the mark of an enrolled voice, its help text; elsewhere the full name.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // The mark is no widget, so its place is worked out again from the row's rectangle, by the
        // same helpers that `paint` uses.
        if (event->type() == QEvent::ToolTip && model_.isEnrolled(model_.person(index.row()).id) &&
            markOf(contentOf(option.rect)).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), Model::enrolledMark, view);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    // The first inset leaves the box of the selection, the second the content inside it. A row 38
    // high keeps 38 - 4 - 4 = 30, just the height of the avatar.
    static QRect contentOf(const QRect& row) { return row.adjusted(10, 0, -10, 0).adjusted(9, 4, -9, -4); }
    static QRectF markOf(const QRect& content) { return {content.right() - 16.0, content.center().y() - 8.0, 16, 16}; }

    const Model& model_;
};

SpeakerPeopleSheet::SpeakerPeopleSheet(QWidget* parent, const SpeakerViewContext& context)
    : Sheet(parent, 720, 500), context_(context), model_(new Model(this)), list_(new QListView) {
    setAccessibleName("说话人库");
    const double scale = context_.textScale();
    setFont(TextStyle{13 * scale}.font());

    count_ = new Label({}, type::body, tone::secondaryInk);
    create_ = new IconButton("plus", "新建说话人", [this] { startCreating(); }, 26, 13);
    search_ = new SearchField("搜索姓名", [this](std::string text) {
        query_ = std::move(text);
        refresh();
    });
    filter_ = new SegmentedControl("筛选", {"全部", "已登记声纹"}, [this](int pick) {
        voiceOnly_ = pick == 1;
        refresh();
    });
    list_->setModel(model_);
    list_->setItemDelegate(new Row(*model_, this));
    list_->setUniformItemSizes(true);
    // The delegate paints the chosen person from the model's active id, so the view needs no
    // selection of its own; its current row still moves with the keys.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setAccessibleName("说话人列表");
    makeTransparent(list_);
    // The arrow keys choose as a click does.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { choose(index); });
    // One click can raise both signals; `choose` ignores the second, as the person is chosen by
    // then.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index); });
    auto* column_ = new SidebarSurface;
    // The width follows the text scale up to 1.18 only: at 1.5 it is 273, not 348.
    column_->setFixedWidth(int(232 * std::min(scale, 1.18)));
    // The list reaches 10 further to each side than the controls above it, and its rows are inset by as much.
    column_->setLayout(
        column(10,
               {box(column(10, {row(8, {sheetTitle("说话人库"), count_, stretch, create_}), search_, filter_},
                           padding(10, 0))),
                grow(list_)},
               {4, 18, 4, 14}));
    listColumn_ = column_;

    paneTitle_ = new Label({}, type::body, tone::secondaryInk);
    done_ = new Button("完成", [this] { dismiss(); });
    draft_ = new TextField("姓名", [this](std::string) { refresh(); });
    // Return goes through `save`, which asks `canSave` itself, so the key does nothing while the
    // button is disabled.
    draft_->onKey(Qt::Key_Return, [this] {
        save();
        return true;
    });
    composerNote_ = new Label({}, type::callout, tone::secondaryInk);
    composerCancel_ = new Button("取消", [this] { closeComposer(); });
    composerSave_ = new Button("创建", Button::Role::prominent, [this] { save(); });
    composer_ = box(column(10, {draft_, composerNote_, row(8, {stretch, composerCancel_, composerSave_}), stretch}));
    profileLayout_ = column(12);
    profile_ = box(profileLayout_);
    empty_ = new EmptyDetail("person.2", "暂无说话人");
    // The button has two tasks, chosen by the filter at the time of the click, just as `refresh`
    // chooses its label. Clearing resets the controls along with the members they feed, so that
    // both agree again.
    emptyAction_ = new Button("新建说话人", [this] {
        if (filtered()) {
            query_.clear();
            search_->setValue("");
            voiceOnly_ = false;
            filter_->setCurrent(0);
            refresh();
        } else {
            startCreating();
        }
    });
    empty_->addControl(emptyAction_);
    notice_ = new Label({}, type::body, tone::secondaryInk);
    QWidget* pane =
        box(column(16, {row(8, {paneTitle_, stretch, done_}), grow(composer_), grow(profile_), grow(empty_), notice_},
                   padding(22)));
    setLayout(row(0, {listColumn_, grow(pane)}));

    observe(this, Sources{&context_.speaker, &context_.app.preferences, &context_.app.activity, &context_.app.browser},
            [this] { refresh(); });
    spawnLogged(context_.app.executor, context_.speaker.reloadPeople());
}

SpeakerPeopleSheet::~SpeakerPeopleSheet() = default;

void SpeakerPeopleSheet::reject() {
    // Backing out closes the composer first; the sheet stays while an edit runs.
    if (composing())
        return closeComposer();
    // `closeComposer` refuses on the same condition, so during an edit neither the composer nor
    // the sheet can be backed out of.
    if (context_.speaker.mutating())
        return;
    Sheet::reject();
}

// Also called when `refresh` itself moves the current row. The row's person is `selection_` by
// then, and the early return keeps the two from calling each other without end.
void SpeakerPeopleSheet::choose(const QModelIndex& index) {
    if (!index.isValid() || selection_ == model_->person(index.row()).id)
        return;
    selection_ = model_->person(index.row()).id;
    refresh();
}

std::set<Uuid> SpeakerPeopleSheet::enrolled() const {
    std::set<Uuid> ids;
    if (const auto& catalog = context_.speaker.catalog())
        for (const SpeakerVoiceTemplate& voiceprint : catalog->templates)
            ids.insert(voiceprint.personID);
    return ids;
}

bool SpeakerPeopleSheet::filtered() const {
    return !query_.empty() || voiceOnly_;
}

// Both filters have to pass when both are set. The query is trimmed here and not where it is
// stored, so one of blanks alone hides nobody.
std::vector<SpeakerPerson> SpeakerPeopleSheet::people() const {
    std::vector<SpeakerPerson> people = choosablePeople(context_.speaker.catalog());
    const std::set<Uuid> voices = enrolled();
    const FoldedText query(text::trim(query_, [](char32_t c) { return text::isWhitespace(c) || text::isNewline(c); }));
    std::erase_if(people, [&](const SpeakerPerson& person) {
        return (voiceOnly_ && !voices.contains(person.id)) ||
               (!query.empty() && !FoldedText(person.name).contains(query));
    });
    return people;
}

// Falls back to the first person listed, so that the profile never shows somebody the filter
// hides: with B chosen among A, B and C, a filter that leaves A and C gives A. An empty list gives
// none.
std::optional<SpeakerPerson> SpeakerPeopleSheet::active() const {
    const std::vector<SpeakerPerson> listed = people();
    if (const auto found = std::ranges::find(listed, selection_, &SpeakerPerson::id); found != listed.end())
        return *found;
    return listed.empty() ? std::nullopt : std::optional(listed.front());
}

bool SpeakerPeopleSheet::canSave() const {
    if (!context_.speaker.ready() || context_.speaker.sourceLocked() || !SpeakerRules::isValidName(draft_->value()))
        return false;
    // `validateName` is reached only with a name that `isValidName` has accepted. A rename must
    // also change something: the name as it would be stored is compared with the present one, both
    // composed alike.
    return !editing_ || text::composed(SpeakerRules::validateName(draft_->value())) != text::composed(editing_->name);
}

void SpeakerPeopleSheet::save() {
    if (!canSave())
        return;
    // The edit's result does not say who was created. The ids are therefore noted before the edit
    // starts, and `saved` looks for one that is not among them.
    std::set<Uuid> known;
    if (const auto& catalog = context_.speaker.catalog())
        for (const SpeakerPerson& person : catalog->people)
            known.insert(person.id);
    auto edit = editing_ ? context_.speaker.renamePerson(*editing_, draft_->value())
                         : context_.speaker.createPerson(draft_->value());
    spawnLogged(context_.app.executor,
                saved(this, std::move(edit), std::move(known), editing_ ? std::optional(editing_->id) : std::nullopt));
}

// The arguments are copies, as the coroutine goes on after `save` has returned, and the sheet may
// be gone when the edit ends. An edit that was not done leaves the composer open with its draft.
Task<> SpeakerPeopleSheet::saved(QPointer<SpeakerPeopleSheet> sheet, Task<SpeakerEditResult> edit, std::set<Uuid> known,
                                 std::optional<Uuid> renamed) {
    const SpeakerEditResult result = co_await std::move(edit);
    if (!sheet || result != SpeakerEditResult::done)
        co_return;
    std::optional<Uuid> chosen = renamed;
    // With A and B known before and A, B and C in the catalog now, C is the new person. If none is
    // found, the choice stays empty and `refresh` takes the first one listed.
    if (!renamed)
        if (const auto& catalog = sheet->context_.speaker.catalog())
            if (const auto added = std::ranges::find_if(
                    catalog->people, [&](const SpeakerPerson& person) { return !known.contains(person.id); });
                added != catalog->people.end())
                chosen = added->id;
    sheet->selection_ = chosen;
    // The filters are cleared because they could hide the person just saved, and `refresh` would
    // then move the selection to somebody else.
    sheet->query_.clear();
    sheet->search_->setValue("");
    sheet->voiceOnly_ = false;
    sheet->filter_->setCurrent(0);
    sheet->editing_.reset();
    sheet->creating_ = false;
    sheet->refresh();
}

void SpeakerPeopleSheet::startCreating() {
    if (!context_.speaker.ready() || context_.speaker.sourceLocked())
        return;
    // `creating_` and `editing_` are not set together: each way into the composer clears the
    // other. `save` and the labels in `refresh` go by them.
    editing_.reset();
    creating_ = true;
    draft_->setValue("");
    refresh();
    // The focus comes last, since `refresh` hides or disables the controls that may hold it until
    // then.
    draft_->setFocus();
}

void SpeakerPeopleSheet::startRenaming(const SpeakerPerson& person) {
    creating_ = false;
    editing_ = person;
    draft_->setValue(person.name);
    refresh();
    draft_->selectAll();
    draft_->setFocus();
}

void SpeakerPeopleSheet::closeComposer() {
    // While an edit runs its composer stays, so the draft is still there if the edit fails.
    if (context_.speaker.mutating())
        return;
    creating_ = false;
    editing_.reset();
    refresh();
}

void SpeakerPeopleSheet::askToForget(const SpeakerPerson& person, bool deleting) {
    const std::string title = deleting ? "删除说话人？" : "忘记声音特征？";
    const std::string message = deleting
                                    ? fmt::format("将移除「{}」及其全部声音特征，历史录音和原有名称保留。", person.name)
                                    : fmt::format("将删除「{}」的全部声音特征，保留人物和历史录音。", person.name);
    showAlert(this, title, message,
              {{"取消", AlertButton::Role::cancel, {}},
               {deleting ? "删除" : "忘记", AlertButton::Role::destructive, [context = context_, person, deleting] {
                    spawnLogged(context.app.executor, ignoring(context.speaker.forget(person, deleting)));
                }}});
}

// Picks what the profile offers for enrolment: the longest clip among the voices of the open
// recording that are linked to this person. There is none unless the analysis belongs to the
// selected recording. `clips_` has to match the snapshot, which `refresh` sees to before it fills
// the profile.
std::optional<SpeakerRememberSelection> SpeakerPeopleSheet::sample(const SpeakerPerson& person) const {
    const auto& snapshot = context_.speaker.snapshot();
    if (!snapshot || snapshot->token.source.recordingID != context_.app.browser.selectedID() ||
        !context_.modelReady(true) || context_.app.browser.showDeleted() || !context_.speaker.canRememberSnapshot())
        return std::nullopt;
    std::optional<MeetingSpeakers::Clip> best;
    for (const SpeakerSlot& slot : snapshot->slots) {
        if (slot.personID != person.id || slot.personDeleted)
            continue;
        const auto clip = clips_.find(slot.id);
        // Several slots can belong to one person. Clips of 96000 and 130000 frames give the
        // second; of two equally long ones the earlier slot's stays.
        if (clip != clips_.end() &&
            (!best || clip->second.endFrame - clip->second.startFrame > best->endFrame - best->startFrame))
            best = clip->second;
    }
    if (!best)
        return std::nullopt;
    return SpeakerRememberSelection{.turn = *best, .token = snapshot->token, .name = person.name};
}

QRect SpeakerPeopleSheet::rowRect(int row) const {
    return list_->visualRect(model_->index(row));
}

// Fills run often, so the store is read only when the person changes. A failed read is likewise
// not repeated while the same person stays on show.
void SpeakerPeopleSheet::loadLinks(const SpeakerPerson& person) {
    if (linksFor_ == person.id)
        return;
    linksFor_ = person.id;
    links_.reset();
    loadError_ = false;
    loadCause_.reset();
    // Each read has its own id. After a switch from A to B and back to A, the first answer for A
    // is told apart from the second, which the person's id alone could not do.
    linksRequest_ = Uuid::random();
    spawnLogged(context_.app.executor, loaded(this, worker_, context_.speaker.store(), person.id, linksRequest_));
}

// The worker and the store are shared pointers held by the coroutine, so the read can finish after
// the sheet has gone.
Task<> SpeakerPeopleSheet::loaded(QPointer<SpeakerPeopleSheet> sheet, std::shared_ptr<Worker> worker,
                                  std::shared_ptr<SpeakerStore> store, Uuid person, Uuid request) {
    std::optional<std::set<Uuid>> links;
    std::optional<std::string> cause;
    if (store) {
        try {
            links = co_await worker->run([store, person] { return store->recordingIDs(person); });
        } catch (const std::exception& error) {
            cause = libraryCauseTextOf(error);
        }
    }
    if (!sheet || sheet->linksRequest_ != request)
        co_return;
    sheet->links_ = std::move(links);
    // Covers a read that threw and a store that was not there; the latter leaves no cause to name.
    sheet->loadError_ = !sheet->links_;
    sheet->loadCause_ = std::move(cause);
    // The cause is not part of the key, so the key is emptied to have the profile built anew.
    sheet->profileKey_.clear();
    sheet->refresh();
}

void SpeakerPeopleSheet::refresh() {
    SpeakerController& speaker = context_.speaker;
    const auto& snapshot = speaker.snapshot();
    const std::optional<Uuid> token = snapshot ? std::optional(snapshot->token.id) : std::nullopt;
    // The clips are kept under the token's id. When they are derived again the key must go too: it
    // tells only whether there is a clip, not which, and the enrol button would keep the one from
    // the analysis before.
    if (token != clipsFor_ || clips_.empty() != !snapshot) {
        clipsFor_ = token;
        clips_ = snapshot ? MeetingSpeakers::enrollmentClips(snapshot->turns) : std::map<Uuid, MeetingSpeakers::Clip>{};
        profileKey_.clear();
    }

    const std::vector<SpeakerPerson> listed = people();
    // This has to precede the model's update, which marks the active person, and the search for
    // the current row below.
    if (std::ranges::find(listed, selection_, &SpeakerPerson::id) == listed.end())
        selection_ = listed.empty() ? std::nullopt : std::optional(listed.front().id);
    const std::optional<SpeakerPerson> shown = active();
    model_->assign(listed, enrolled(), shown ? std::optional(shown->id) : std::nullopt);
    // A reset has dropped the current row, so it is set after `assign`. NoUpdate moves it without
    // selecting anything.
    if (const int row = model_->rowOf(selection_); row >= 0 && list_->currentIndex().row() != row)
        list_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
    count_->setText(std::to_string(listed.size()));
    const bool canStart = speaker.ready() && !speaker.sourceLocked();
    create_->setEnabled(canStart);
    // The list is locked while a name is being typed, so that the choice cannot change under the
    // composer.
    listColumn_->setEnabled(!composing());

    paneTitle_->setText(creating_ ? "新建说话人" : editing_ ? "编辑姓名" : "说话人资料");
    setShown(done_, !composing());
    setShown(composer_, composing());
    composerNote_->setText(creating_ ? "仅创建人物，不登记声音特征。" : "仅修改说话人库，历史录音保留当时的名称。");
    composerSave_->setText(creating_ ? "创建" : "保存");
    composerSave_->setEnabled(canSave());
    composerCancel_->setEnabled(!speaker.mutating());
    // Just one of the composer, the profile and the empty notice is shown at a time.
    setShown(profile_, !composing() && shown);
    setShown(empty_, !composing() && !shown);
    // People that were never read are not known to be none.
    const auto& unread = speaker.catalogFailure();
    empty_->setContent("person.2", filtered()                     ? "没有匹配的说话人"
                                   : unread && !speaker.catalog() ? UiText(*unread)
                                                                  : "暂无说话人");
    emptyAction_->setText(filtered() ? "清除筛选" : "新建说话人");
    // Clearing the filter is possible even when creating is not.
    emptyAction_->setEnabled(filtered() || canStart);
    // Without a filter it does what the header's 新建说话人 does, which Tab has met already: Tab passes it by, so that
    // a reader does not hear the same control twice.
    if (!filtered())
        handFocus(emptyAction_, create_);
    emptyAction_->setFocusPolicy(filtered() ? Qt::TabFocus : Qt::NoFocus);
    notice_->showText(speaker.notice() ? speaker.notice() : unread);
    if (!composing() && shown)
        fillProfile(*shown);
}

void SpeakerPeopleSheet::fillProfile(const SpeakerPerson& person) {
    // Comes first: for another person it empties `links_`, which would otherwise still list the
    // recordings of the one before.
    loadLinks(person);
    SpeakerController& speaker = context_.speaker;
    const int count = voiceprintCount(speaker.catalog(), person.id);
    const bool locked = speaker.sourceLocked();
    const bool voiceprints = context_.voiceprintEnabled();
    const std::optional<SpeakerRememberSelection> clip = sample(person);
    std::vector<LibraryItemPtr> linked;
    // The items keep the browser's order. Deleted recordings are left out, and so are linked ids
    // that the browser does not hold.
    if (links_)
        for (const LibraryItemPtr& item : context_.app.browser.items())
            if (!item->local.deletedAt && links_->contains(item->id()))
                linked.push_back(item);
    const bool canOpen = !context_.app.browser.showDeleted() && canChangeLibrary(context_.app.activity.facts());
    // An unchanged key leaves the widgets alone, so a refresh does not disturb scrolling or focus.
    // A value newly shown or captured below belongs in here, or the profile goes stale. The
    // revision counts because the buttons hold the person by value.
    std::string key =
        fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", person.id, person.name, person.revision, count, locked,
                    voiceprints, clip.has_value(), links_.has_value(), loadError_, canOpen, context_.modelReady());
    for (const LibraryItemPtr& item : linked)
        key += fmt::format("|{}:{}", item->id(), item->recording.title);
    if (key == profileKey_)
        return;
    profileKey_ = std::move(key);
    clearLayout(profileLayout_);

    auto* name = (new Label(person.name, type::title))->lines(2);
    setTip(name, person.name);
    auto* voices = (new Label(count < 1 ? std::string("未登记声纹") : fmt::format("已登记 {} 份声纹", count),
                              type::callout, tone::secondaryInk))
                       ->symbol("waveform");
    auto* rename = new IconButton("pencil", "重命名", [this, person] { startRenaming(person); }, 26, 13);
    rename->tip("重命名说话人");
    rename->setEnabled(!locked);
    auto* more = new IconButton("ellipsis.circle", "更多说话人操作", {}, 26, 14);
    more->menu([this, person, count](QMenu& menu) {
        addItem(menu, {.text = "忘记声音特征…",
                       .symbol = "ear.badge.waveform",
                       .action = [this, person] { askToForget(person, false); },
                       .enabled = count > 0});
        addSection(menu);
        addItem(menu, {.text = "删除说话人…",
                       .symbol = "trash",
                       .action = [this, person] { askToForget(person, true); },
                       .destructive = true});
    });
    more->setEnabled(!locked);
    append(profileLayout_, row(14, {personAvatar(person, 52), column(5, {name, voices}), stretch, rename, more}));
    append(profileLayout_, divider());
    append(profileLayout_, new Label("关联录音", type::headline));

    QWidget* area = nullptr;
    // Neither links nor an error means that the read still runs. An empty set is an answer, and
    // differs from having no set.
    if (!links_ && !loadError_)
        area = box(column(0, {leading(new Spinner(14)), stretch}));
    else if (!links_)
        area =
            box(column(0, {new Label(withCauseSentence("无法读取关联录音", loadCause_), type::body, tone::secondaryInk),
                           stretch}));
    else if (linked.empty())
        area = box(column(0, {new Label("暂无关联录音", type::body, tone::secondaryInk), stretch}));
    else {
        QBoxLayout* rows = column(0);
        for (const LibraryItemPtr& item : linked) {
            const Uuid id = item->id();
            // The callback holds the id by value, as it runs long after the loop. The browser's
            // query is emptied before the selection, so that no search from before is in force
            // when the recording opens.
            auto* button = new Button(item->recording.title, Button::Role::plain, [this, id] {
                dismiss();
                context_.app.browser.setQuery("");
                context_.app.browser.setTab(DetailTab::transcript);
                context_.app.browser.select(id);
            });
            button->symbol("waveform")->tip(item->recording.title);
            button->setEnabled(canOpen);
            append(rows,
                   row(10,
                       {button, stretch,
                        new Label(TimeFormatting::duration(item->recording.duration), type::body, tone::secondaryInk),
                        new SymbolView("chevron.right", 11)},
                       padding(0, 10)));
            append(rows, divider());
        }
        append(rows, stretch);
        area = scrolled(rows);
    }
    append(profileLayout_, grow(area));
    append(profileLayout_, divider());

    auto* toggle = new Switch("允许登记声纹", [this](bool on) { context_.setVoiceprintEnabled(on); });
    toggle->setChecked(voiceprints);
    toggle->setEnabled(!locked);
    QWidget* toggleBox = box(row(6, {toggle, new Label("允许登记声纹", type::callout)}));
    setTip(toggleBox, "所有录音的声纹登记开关，关闭不删除已有声音特征");
    QBoxLayout* voiceRow = row(8, {toggleBox, stretch});
    // With enrolment off only the switch is shown. Otherwise the full count goes before the clip:
    // a person at the maximum sees the count and no button, even if the open recording has a clip
    // to offer.
    if (voiceprints) {
        if (count >= int(SpeakerLimits::maximumTemplates)) {
            append(voiceRow, new Label(fmt::format("声纹已满 · {} 份", count), type::caption, tone::secondaryInk));
        } else if (clip) {
            // The button takes its own copy of the clip and its token, since `clip` ends with this
            // method.
            auto* enrol = new Button(count == 0 ? "登记声纹…" : "补充声纹…", [this, selection = *clip] {
                auto* sheet = new SpeakerRememberSheet(this, context_, selection);
                sheet->present();
            });
            enrol->symbol("waveform.badge.plus")->tip("从当前录音选择发言片段");
            // The button can be on show and disabled. Both conditions are in the key, so it is
            // made again when either changes.
            enrol->setEnabled(!locked && context_.modelReady());
            append(voiceRow, enrol);
        } else {
            append(voiceRow,
                   new Label("请关联此人物，并选择至少 6 秒的连续单人发言。", type::caption, tone::secondaryInk));
        }
    }
    append(profileLayout_, voiceRow);
}

} // namespace orvane
