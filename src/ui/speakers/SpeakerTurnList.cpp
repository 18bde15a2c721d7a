/*
 * Shows turns as rows that a delegate both paints and hit-tests, so a row's buttons are areas of
 * the row and not widgets. show() keeps pointers to the review and the snapshot, then refills the
 * model from the top, refills it in place after an edit, or just repaints. Mouse and keyboard both
 * end in act(), which toggles the preview, opens the menu or calls back through the actions given
 * at construction. The focused part belongs to the list and not to a row, so it stays the same
 * when the current row changes. While the source is locked, rows are dimmed and neither way of
 * input reaches act().
 */
#include "ui/speakers/SpeakerTurnList.h"

#include "app/Activity.h"
#include "app/playback/PlaybackController.h"
#include "core/library/TimeFormatting.h"
#include "ui/kit/Accessibility.h"
#include "ui/kit/Kit.h"
#include "ui/kit/Painting.h"
#include "ui/speakers/SpeakerDistribution.h"
#include "ui/speakers/SpeakerTimes.h"
#include "ui/speakers/SpeakerVisual.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <limits>

namespace orvane {
namespace {

constexpr int previewSize = 28;
constexpr int correctSize = 26;
constexpr int actionsWidth = 24;
constexpr int spacing = 12;
constexpr Tone overlapTone = tone::caution;

double durationSeconds(const SpeakerTurn& turn) {
    return SpeakerTimes::seconds(turn.endFrame - turn.startFrame);
}

} // namespace

// The listed turns: those whose speaker has a label. It keeps its own copies, as the review it was filled from goes
// when the analysis is edited, before the list is filled again.
class SpeakerTurnList::Model : public QAbstractListModel {
public:
    explicit Model(SpeakerTurnList& list) : QAbstractListModel(&list), list_(list) {}

    // Leaves out turns whose speaker has no label in the review, because painting, tips and the
    // spoken text dereference the label unchecked. A row number is therefore an index into these
    // copies and may differ from the turn's place in the span. The reset also drops the view's
    // current index, so a caller that wants it back has to note it first.
    void assign(const SpeakerReview& review, std::span<const SpeakerTurn> turns) {
        beginResetModel();
        turns_.clear();
        turns_.reserve(turns.size());
        for (const SpeakerTurn& turn : turns)
            if (review.label(turn.speakerID))
                turns_.push_back(turn);
        endResetModel();
    }
    // Makes the view ask for the rows again without a reset, so the scroll position and the
    // current row survive. An empty list has no first and last index to report, hence the check.
    void changed() {
        if (!turns_.empty())
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    }

    const SpeakerTurn& turn(int row) const { return turns_.at(std::size_t(row)); }
    int rowCount(const QModelIndex& = {}) const override { return int(turns_.size()); }
    // Serves text for reading aloud and for plain display; the visible row is drawn by the
    // delegate straight from the turn. The description depends on the list's focused part, so it
    // changes for every row when that part changes.
    QVariant data(const QModelIndex& index, int role) const override {
        const SpeakerTurn& t = turn(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(SpeakerTimes::frameRange(t.startFrame, t.endFrame));
        case Qt::AccessibleTextRole:
            return QString::fromStdString(spoken(t));
        case Qt::AccessibleDescriptionRole:
            return list_.partName(t, list_.focusedPart_);
        default:
            return {};
        }
    }

private:
    // The row as it reads: its time, whose turn it is in the list of everybody's, its length and the overlap mark.
    std::string spoken(const SpeakerTurn& t) const {
        // The label is looked up in the list's present review, so the turns held here have to come
        // from that same review. The speaker's name is spoken just in the list of everybody's
        // turns; in one speaker's list the full time range takes its place.
        const SpeakerReview& review = *list_.review_;
        std::string text = list_.allTurns_
                               ? fmt::format("{} {}", TimeFormatting::timestamp(SpeakerTimes::seconds(t.startFrame)),
                                             review.label(t.speakerID)->name)
                               : SpeakerTimes::frameRange(t.startFrame, t.endFrame);
        // 51,200 frames at 16 kHz are read as 3.2 seconds.
        text += fmt::format("，{:.1f} 秒", durationSeconds(t));
        if (review.overlapping(t.id))
            text += "，有多人同时发言";
        return text;
    }

    SpeakerTurnList& list_;
    std::vector<SpeakerTurn> turns_;
};

// Paints a turn: its preview button, its time, an overlap mark, its length, the correction button and the menu.
class SpeakerTurnList::Row : public QStyledItemDelegate {
public:
    Row(SpeakerTurnList& list) : QStyledItemDelegate(&list), list_(list) {}

    // The height follows the scale, 42 at scale 1 and 63 at 1.5. The view assumes uniform sizes,
    // so a new scale needs a new layout, which show() brings about by treating it as a fresh list.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {200, int(42 * list_.scale_)};
    }

    // The one source of a row's geometry: painting, clicks, tips, the focus ring and the place of
    // a menu opened by key all use it, so a button moved here moves for each of them.
    QRect part(QRect row, Part which) const {
        const int middle = row.center().y();
        // Takes the edge just past the area's right side. QRect::right() is the last pixel inside,
        // hence the + 1 in the calls: in a row from 0 with width 400, the menu covers 376 to 399
        // and the correction button 338 to 363.
        const auto square = [&](int right, int width, int height) {
            return QRect(right - width, middle - height / 2, width, height);
        };
        switch (which) {
        case Part::preview:
            return QRect(row.left(), middle - previewSize / 2, previewSize, previewSize);
        case Part::actions:
            return square(row.right() + 1, actionsWidth, 26);
        case Part::correct:
            return square(row.right() + 1 - actionsWidth - spacing, correctSize, correctSize);
        }
        return {};
    }

    // Works inwards from both ends: the preview button on the left, then menu, correction, length
    // and overlap mark from the right. The time and name get what is left between them and are
    // elided to fit.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const SpeakerTurn& turn = list_.model_->turn(index.row());
        const SpeakerReview& review = *list_.review_;
        const MeetingSpeakers::Label& label = *review.label(turn.speakerID);
        const bool enabled = !list_.context_.speaker.sourceLocked();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!enabled)
            painter->setOpacity(disabledOpacity);
        const QRect row = option.rect;
        const double scale = list_.scale_;

        // The preview button.
        const QRect play = part(row, Part::preview);
        const double start = SpeakerTimes::seconds(turn.startFrame);
        const double end = start + durationSeconds(turn);
        // The same question that act() asks before it toggles, so a button drawn at full strength
        // is one that responds.
        const bool playable = list_.preview_.enabled(review.token, start, end);
        painter->save();
        // Multiplied rather than set, so that an unplayable clip in a locked list is dimmed twice.
        // The inner save and restore keep this dimming to the button.
        if (!playable)
            painter->setOpacity(painter->opacity() * disabledOpacity);
        painter->setPen(Qt::NoPen);
        painter->setBrush(previewFill.color(0.6));
        painter->drawEllipse(play);
        drawSymbol(*painter, list_.preview_.playing(turn.id) ? "stop.fill" : "play.fill", play, 11,
                   previewGlyph.color());
        painter->restore();

        // The length, the marks and the buttons from the right.
        const QRect correct = part(row, Part::correct);
        drawSymbol(*painter, "arrow.left.arrow.right", correct, 13, tone::secondaryInk.color());
        drawSymbol(*painter, "ellipsis", part(row, Part::actions), 13, tone::secondaryInk.color());
        const QFont small = TextStyle{12 * scale}.font();
        const QString length = QString::fromStdString(fmt::format("{:.1f} 秒", durationSeconds(turn)));
        const int lengthWidth = QFontMetrics(small).horizontalAdvance(length);
        QRect lengthArea(correct.left() - spacing - lengthWidth, row.top(), lengthWidth, row.height());
        painter->setFont(small);
        painter->setPen(tone::secondaryInk.color());
        painter->drawText(lengthArea, Qt::AlignVCenter | Qt::AlignRight, length);
        // From here on, right is the edge that the time and name must not cross. An overlap mark
        // moves it a further 30 pixels left, 18 for the mark and 12 for the gap.
        int right = lengthArea.left() - spacing;
        if (review.overlapping(turn.id)) {
            const QRect mark(right - 18, row.center().y() - 9, 18, 18);
            drawSymbol(*painter, "person.2.wave.2", mark, 13, overlapTone.color());
            right = mark.left() - spacing;
        }

        // The time.
        const int left = play.right() + 1 + spacing;
        const QFont body = TextStyle{13 * scale}.font();
        painter->setFont(body);
        if (!list_.allTurns_) {
            painter->setPen(tone::ink.color());
            const QString text = QString::fromStdString(SpeakerTimes::frameRange(turn.startFrame, turn.endFrame));
            // In a narrow row the right edge can fall left of the text's start; the width is then
            // held at 0 instead of going negative.
            painter->drawText(QRect(left, row.top(), std::max(0, right - left), row.height()),
                              Qt::AlignVCenter | Qt::AlignLeft,
                              QFontMetrics(body).elidedText(text, Qt::ElideRight, std::max(0, right - left)));
        } else {
            const QString time = QString::fromStdString(TimeFormatting::timestamp(start));
            painter->setPen(tone::secondaryInk.color());
            const int timeWidth = QFontMetrics(body).horizontalAdvance(time);
            painter->drawText(QRect(left, row.top(), timeWidth, row.height()), Qt::AlignVCenter, time);
            const int dot = left + timeWidth + spacing;
            painter->setPen(Qt::NoPen);
            painter->setBrush(SpeakerVisual::color(label.index));
            // The dot takes its colour from the label's index, so it follows the speaker and not
            // the row.
            painter->drawEllipse(QRectF(dot, row.center().y() - 3.5, 7, 7));
            const int nameLeft = dot + 7 + 6;
            painter->setPen(tone::ink.color());
            painter->drawText(QRect(nameLeft, row.top(), std::max(0, right - nameLeft), row.height()), Qt::AlignVCenter,
                              QFontMetrics(body).elidedText(QString::fromStdString(label.name), Qt::ElideRight,
                                                            std::max(0, right - nameLeft)));
        }

        // The separator and the focus ring are drawn at full strength even when the row is dimmed.
        painter->setOpacity(1);
        painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), tone::subtleSeparator.color());
        if (option.state & QStyle::State_HasFocus && hasKeyboardFocus(list_.list_)) {
            // The ring goes round one part of the current row: a circle for the round preview
            // button, slightly rounded corners for the other two.
            const QRect focused = part(row, list_.focusedPart_);
            drawFocusRing(*painter, focused, list_.focusedPart_ == Part::preview ? focused.height() / 2.0 : 6);
        }
        painter->restore();
    }

    // Acts on the release of the left button, and on nothing while the source is locked. Returning
    // false leaves the event to the view, as for a click between the buttons.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease || list_.context_.speaker.sourceLocked())
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        for (Part which : {Part::preview, Part::correct, Part::actions})
            if (part(option.rect, which).contains(mouse->position().toPoint())) {
                // Focus moves to the clicked part first, so that the keyboard carries on from
                // there. It comes before act(), which may open a menu or start a correction.
                list_.focusPart(which);
                list_.act(index.row(), which, mouse->globalPosition().toPoint());
                return true;
            }
        return false;
    }

    // The buttons are tested first, then the row as a whole. There the overlap hint wins over the
    // speaker's name, which is offered just in the list of everybody's turns, where it may be
    // elided.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        const SpeakerTurn& turn = list_.model_->turn(index.row());
        QString tip;
        const QPoint at = event->pos();
        if (part(option.rect, Part::preview).contains(at))
            tip = list_.partName(turn, Part::preview);
        else if (part(option.rect, Part::correct).contains(at))
            tip = "更正这段发言的说话人";
        else if (part(option.rect, Part::actions).contains(at))
            tip = list_.partName(turn, Part::actions);
        else if (list_.review_->overlapping(turn.id))
            tip = "有多人同时发言";
        else if (list_.allTurns_)
            tip = QString::fromStdString(list_.review_->label(turn.speakerID)->name);
        if (tip.isEmpty())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

private:
    SpeakerTurnList& list_;
};

SpeakerTurnList::SpeakerTurnList(const SpeakerViewContext& context, ClipPreview& preview, SpeakerTurnActions actions)
    : context_(context),
      preview_(preview),
      actions_(std::move(actions)),
      count_(new Label({}, type::body, tone::secondaryInk)),
      range_(new SegmentedControl("发言范围", {"当前说话人", "全部"},
                                  [this](int pick) { actions_.showAllTurns(pick == 1); })),
      distribution_(new SpeakerDistribution),
      model_(new Model(*this)),
      row_(new Row(*this)),
      list_(new QListView) {
    list_->setModel(model_);
    list_->setItemDelegate(row_);
    list_->setUniformItemSizes(true);
    // Rows have no selected state; the view's current index alone marks the row that keys act on.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setMouseTracking(true);
    list_->setAccessibleName("发言列表");
    makeTransparent(list_);
    onEvent(list_, [this](QEvent& event) {
        // Coming back to the list, the current row is read, once the list itself has been told of.
        if (event.type() == QEvent::FocusIn && list_->currentIndex().isValid())
            QMetaObject::invokeMethod(list_, [this] { announceRow(); }, Qt::QueuedConnection);
        return event.type() == QEvent::KeyPress && handleKey(static_cast<const QKeyEvent&>(event));
    });
    // The chart sits in a box with its padding, so hiding the box for a single speaker takes the
    // margins away too.
    distributionBox_ = box(column(0, {distribution_}, {20, 0, 20, 8}));
    setLayout(
        column(0, {row(8, {new Label("发言时间线", {13, QFont::Medium}), count_, stretch, range_}, padding(20, 12)),
                   distributionBox_, grow(box(column(0, {list_}, padding(20, 0))))}));
    // The screen around the list settles after an edit, and the list's height with it: the place stays the place,
    // and the end the end.
    QScrollBar& bar = *list_->verticalScrollBar();
    // With a kept place of 900, a maximum that drops to 600 puts the bar at 600, and one that
    // grows back to 900 returns it to 900.
    connect(&bar, &QScrollBar::rangeChanged, this, [this, &bar](int, int maximum) {
        if (keptPlace_)
            bar.setValue(std::min(*keptPlace_, maximum));
    });
    // A value other than the clamped kept place means that something else scrolled, such as the
    // user, and the place is given up. The handler above sets exactly the clamped value, so its
    // own changes pass this test.
    connect(&bar, &QScrollBar::valueChanged, this, [this, &bar](int value) {
        if (keptPlace_ && value != std::min(*keptPlace_, bar.maximum()))
            keptPlace_.reset();
    });
    // Whether a clip plays, whether it can be played and whether the source is locked are read
    // while painting, so a change in either source needs just a repaint.
    preview.onChange(this, [this] { list_->viewport()->update(); });
    observe(this, context_.sources(), [this] { list_->viewport()->update(); });
}

// Fills the list for one speaker or for everybody. The review and the snapshot are kept by
// address, and painting, tips and menus read through them, so both must stay in place until the
// next call hands over new ones.
void SpeakerTurnList::show(const SpeakerReview& review, const Uuid& active, const SpeakerAnalysisSnapshot& snapshot,
                           bool allTurns, double scale) {
    // What the list is of: one speaker, or nobody in particular for all turns, and the scale. With
    // all turns shown, a change of the active speaker leaves this equal, so the list doesn't jump
    // to the top.
    auto shown = std::pair(allTurns ? std::nullopt : std::optional(active), scale);
    const bool fresh = shownList_ != shown;
    const bool edited = !fresh && shownToken_ != review.token;
    // Set before the model is refilled, since the rows are read and painted with the list's
    // review, mode and scale.
    review_ = &review;
    snapshot_ = &snapshot;
    allTurns_ = allTurns;
    scale_ = scale;
    const auto& turns = allTurns ? snapshot.turns : review.turns(active);
    count_->setText(fmt::format("{} 段", turns.size()));
    range_->setCurrent(allTurns ? 1 : 0);
    // With fewer than two speakers there is nothing to compare, so the chart is hidden and given
    // no review.
    const bool several = review.roster.orderedIDs().size() >= 2;
    setShown(distributionBox_, several);
    distribution_->show(several ? &review : nullptr, allTurns ? std::nullopt : std::optional(active), scale);
    if (fresh) {
        shownList_ = std::move(shown);
        shownToken_ = review.token;
        // A place kept for the previous list means nothing in this one; left set, it would pull
        // the bar away from the top when the range changes.
        keptPlace_.reset();
        model_->assign(review, turns);
        list_->scrollToTop();
    } else if (edited) {
        shownToken_ = review.token;
        refillInPlace(review, turns);
    } else {
        // Same list, same token: the rows stand, but are read and drawn again.
        model_->changed();
    }
    // An edit started from the list waits with the list disabled, and the list has the focus again when it ends.
    setEnabledKeepingFocus(list_, !context_.speaker.sourceLocked());
}

// Replaces the rows after an edit while the scroll position and the current turn stay. The order
// matters: note both, refill, lay out, restore the current row, and set the scroll position last.
void SpeakerTurnList::refillInPlace(const SpeakerReview& review, std::span<const SpeakerTurn> turns) {
    QScrollBar& bar = *list_->verticalScrollBar();
    // A place kept from an earlier edit may be clamped for now; it is still the one to keep.
    const int place = keptPlace_.value_or(
        bar.maximum() > 0 && bar.value() == bar.maximum() ? std::numeric_limits<int>::max() : bar.value());
    // Cleared so that the scroll bar handlers stay out of the way while the refill and the layout
    // move the bar.
    keptPlace_.reset();
    const int current = list_->currentIndex().row();
    // The id is copied before the refill, which replaces the turns and resets the current index.
    const std::optional<Uuid> currentTurn = current >= 0 ? std::optional(model_->turn(current).id) : std::nullopt;
    model_->assign(review, turns);
    // The rows are laid out at once, so that the place is kept within their new height.
    list_->doItemsLayout();
    // The turn stays current, before the place is set: making it current scrolls the list to it.
    if (current >= 0 && model_->rowCount() > 0) {
        // If the turn has left the list, the same row number stands in, held to the last row: row
        // 9 of 10 becomes row 6 when 7 remain.
        int row = std::min(current, model_->rowCount() - 1);
        for (int each = 0; each < model_->rowCount(); ++each)
            if (model_->turn(each).id == currentTurn)
                row = each;
        list_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
    }
    // Kept unclamped, though the bar takes the clamped value, so a range that grows later can
    // still bring the full place back.
    keptPlace_ = place;
    bar.setValue(std::min(place, bar.maximum()));
}

int SpeakerTurnList::rowCount() const {
    return model_->rowCount();
}

const SpeakerTurn& SpeakerTurnList::turnAt(int row) const {
    return model_->turn(row);
}

// In the coordinates of the list's viewport, so it moves with scrolling; handleKey() maps it to
// the screen through the viewport.
QRect SpeakerTurnList::partRect(int row, Part part) const {
    return row_->part(list_->visualRect(model_->index(row)), part);
}

// Doesn't check the lock itself; both callers do so first. The position matters to the menu alone.
void SpeakerTurnList::act(int row, Part part, QPoint globalPosition) {
    // A copy, because a callback may lead to a refill of the model, which would leave a reference
    // dangling.
    const SpeakerTurn turn = model_->turn(row);
    switch (part) {
    case Part::preview: {
        const double start = SpeakerTimes::seconds(turn.startFrame);
        if (preview_.enabled(review_->token, start, start + durationSeconds(turn)))
            preview_.toggle(turn.id, snapshot_->token, start, start + durationSeconds(turn));
        break;
    }
    case Part::correct:
        preview_.stop();
        actions_.correct(turn);
        break;
    case Part::actions:
        popUpMenu(list_, globalPosition, [this, turn](QMenu& menu) { fillMenu(menu, turn); });
        break;
    }
}

// Returns true for keys it has dealt with. Up, Down and the rest give false and are left to the
// list, which moves the current row.
bool SpeakerTurnList::handleKey(const QKeyEvent& key) {
    // The keypad's Enter carries the keypad modifier and is let through; with Shift, Ctrl or the
    // like, the key is not handled here.
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid() || key.modifiers() & ~Qt::KeypadModifier)
        return false;
    // In the order in which the parts stand in the row, so Left and Right follow the eye. They
    // stop at the ends and don't wrap.
    constexpr std::array parts{Part::preview, Part::correct, Part::actions};
    const auto at = std::size_t(std::ranges::find(parts, focusedPart_) - parts.begin());
    switch (key.key()) {
    case Qt::Key_Left:
        focusPart(parts[at == 0 ? 0 : at - 1]);
        return true;
    case Qt::Key_Right:
        focusPart(parts[std::min(at + 1, parts.size() - 1)]);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Menu: {
        // The Menu key opens the menu whichever part has the focus, and leaves that focus where it
        // is.
        const Part part = key.key() == Qt::Key_Menu ? Part::actions : focusedPart_;
        if (!context_.speaker.sourceLocked())
            act(current.row(), part, list_->viewport()->mapToGlobal(partRect(current.row(), part).bottomLeft()));
        // The key counts as handled even when the lock kept it from acting, so it isn't passed on
        // to the list.
        return true;
    }
    default:
        return false;
    }
}

void SpeakerTurnList::focusPart(Part part) {
    // Stores the new part and compares the old one, so choosing the same part again neither
    // repaints nor repeats the announcement.
    if (std::exchange(focusedPart_, part) == part)
        return;
    model_->changed();
    // The row's description names the chosen control; the row is read again with it.
    if (const QModelIndex current = list_->currentIndex(); current.isValid() && list_->hasFocus()) {
        tellAssistiveTechnology(list_, QAccessible::DescriptionChanged, current.row());
        announceRow();
    }
}

// Reports the current row as focused, which makes a screen reader read it. The focus is checked
// again here because the call from the focus event is queued, and the list may have lost the focus
// by the time it runs.
void SpeakerTurnList::announceRow() {
    if (const QModelIndex current = list_->currentIndex(); current.isValid() && list_->hasFocus())
        tellAssistiveTechnology(list_, QAccessible::Focus, current.row());
}

// Names what the control would do now, so the preview's name changes with playback. It serves both
// the tips and the accessible description.
QString SpeakerTurnList::partName(const SpeakerTurn& turn, Part part) const {
    switch (part) {
    case Part::preview:
        return preview_.playing(turn.id) ? "停止试听" : "试听选段";
    case Part::correct:
        return "更正发言";
    case Part::actions:
        return "发言操作";
    }
    return {};
}

void SpeakerTurnList::fillMenu(QMenu& menu, const SpeakerTurn& turn) const {
    // The items hold copies, since the list may be refilled before one is chosen. The preview is
    // captured by reference and has to outlive the menu.
    const SpeakerAnalysisSnapshot snapshot = *snapshot_;
    const SpeakerReview& review = *review_;
    const SpeakerTurnActions actions = actions_;
    ClipPreview& preview = preview_;
    const SpeakerViewContext context = context_;
    addItem(menu, {.text = "更正发言…", .symbol = "person.2", .action = [&preview, actions, turn] {
                       preview.stop();
                       actions.correct(turn);
                   }});
    addItem(menu, {.text = "定位到此处",
                   .symbol = "scope",
                   .action =
                       [&preview, context, turn, token = snapshot.token] {
                           preview.stop();
                           if (context.seek)
                               context.seek(turn, token);
                       },
                   .enabled = context.playback.available()});
    addItem(menu, {.text = "修改姓名或关联人物…", .symbol = "pencil", .action = [actions, snapshot, turn] {
                       actions.name(SpeakerNamingSelection::of(snapshot, turn.speakerID));
                   }});

    const double length = durationSeconds(turn);
    // The voice items below need a clip with one speaker at a time, at least 6 seconds long, which
    // is 96,000 frames; exactly 6.0 passes. Otherwise the menu ends with the three items above.
    if (!context.speaker.canRememberSnapshot() || review.overlapping(turn.id) || length < 6.0)
        return;
    const MeetingSpeakers::Clip clip{turn.speakerID, turn.startFrame, turn.endFrame};
    const SpeakerSlot* slot = snapshot.slot(turn.speakerID);
    // A speaker without a slot is treated like one linked to nobody.
    const std::optional<Uuid> linked = slot ? slot->personID : std::nullopt;
    // Comparing looks for a person, so it is offered while the speaker is linked to none;
    // enrolling below needs the person that the link leads to.
    if (context.comparableVoiceprints() && !linked)
        addItem(menu, {.text = "比对声纹…",
                       .symbol = "waveform",
                       .action = [actions, clip, token = snapshot.token, name = review.label(turn.speakerID)->name] {
                           actions.select(clip.speakerID);
                           actions.remember({.turn = clip, .token = token, .name = name, .compare = true});
                       }});
    // The item captures the person's name and not the pointer, which is used just while the menu
    // is built. At the maximum number of voiceprints the item is still listed, but disabled.
    if (const SpeakerPerson* person = livingPerson(context.speaker.catalog(), linked);
        person && context.voiceprintEnabled())
        addItem(menu, {.text = "登记声纹…",
                       .symbol = "waveform.badge.plus",
                       .action =
                           [actions, clip, token = snapshot.token, name = person->name] {
                               actions.remember({.turn = clip, .token = token, .name = name, .compare = false});
                           },
                       .enabled = voiceprintCount(context.speaker.catalog(), person->id) <
                                  int(SpeakerLimits::maximumTemplates)});
}

} // namespace orvane
