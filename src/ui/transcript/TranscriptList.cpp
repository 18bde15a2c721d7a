/*
 * Shows a long transcript with widgets for only the rows near the viewport. The position is kept
 * as an anchor, the first row in view and its top, and the scroll bar is derived from it; only a
 * scroll by the user goes the other way, through scrollContentsBy(). Changes of rows, size or
 * position end in relayout(), which settles the anchor, places the widgets and then updates the
 * bar, with `placing_` keeping it from being entered again. Heights start as estimates and are
 * replaced as rows are measured, so the bar's range shifts while the anchored row stays put. The
 * accessibility classes present the widgets in view as items of a list.
 */
#include "ui/transcript/TranscriptList.h"

#include "ui/kit/Accessibility.h"
#include "ui/kit/Kit.h"
#include "ui/transcript/TranscriptSentenceRow.h"

#include <QAccessibleWidget>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <numeric>

namespace orvane {
namespace {

constexpr int readingWidth = 820;
constexpr int readingMargin = 44;
constexpr int topPadding = 8;
constexpr int bottomPadding = 16;
// Counted within each entry of `heights_` and taken off again when a widget gets its geometry.
constexpr int rowSpacing = 8;
constexpr int scrollStep = 24;

int estimatedHeight(const TranscriptRow& row) {
    // A sentence with a header and one line: 31 above the text, 26 for the text, 6 below and 8 of
    // spacing make 71.
    constexpr int oneLineRow = 71;
    constexpr int furtherLine = 25;
    constexpr int bytesPerLine = 140;
    // Counts UTF-8 bytes, so a Chinese character weighs three. 300 bytes give 71 + 25 * 2 = 121; a
    // custom widget's row without text gets 71.
    return oneLineRow + furtherLine * (int(row.text.size()) / bytesPerLine);
}

// The view's own click may be what removes it.
void discard(QWidget* view) {
    releaseFocus(view);
    // Gone from view at once, while the deletion waits for the event loop, when a click handler of
    // the view has returned.
    view->hide();
    view->deleteLater();
}

// A row is read as an item of the transcript, in the list rather than in its viewport: a sentence under who said it
// and when, with the sentence as its text, and selected while it plays.
class RowAccessible : public QAccessibleWidget, public ShownText {
public:
    explicit RowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    using ShownText::text;

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Other rows offer no text interface, as they have no sentence to read from.
        if (type == QAccessible::TextInterface && sentence())
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* parent() const override {
        // The row's parent is the viewport, and the viewport's parent is the list.
        return QAccessible::queryAccessibleInterface(widget()->parentWidget()->parentWidget());
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return shown();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selected = sentence() && sentence()->isPlaying();
        return state;
    }

    QString shown() const override { return sentence() ? sentence()->text() : QString(); }

private:
    // Null for a row made by makeWidget, which is a plain box; hence the checks in the callers.
    const TranscriptSentenceRow* sentence() const { return dynamic_cast<const TranscriptSentenceRow*>(widget()); }
};

// The transcript is read as a list of the rows in view, not as a scroll area around them.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(TranscriptList* list) : QAccessibleWidget(list, QAccessible::List) {}

    // Children are numbered within the rows in view: with rows 40 to 49 shown, child 0 is row 40.
    // The numbers shift as the list scrolls, so each call asks for the rows afresh.
    int childCount() const override { return int(rows().size()); }

    QAccessibleInterface* child(int index) const override {
        const auto shown = rows();
        return index >= 0 && index < int(shown.size()) ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto shown = rows();
        const auto found = std::ranges::find(shown, child ? child->object() : nullptr);
        return found == shown.end() ? -1 : int(found - shown.begin());
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // Accessibility positions are in screen coordinates, so each row's rectangle is mapped to
        // them first.
        for (QWidget* row : rows())
            if (QRect(row->mapToGlobal(QPoint()), row->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(row);
        return nullptr;
    }

private:
    std::vector<QWidget*> rows() const { return static_cast<const TranscriptList*>(widget())->shownRows(); }
};

// Qt offers it objects of other kinds too, and null leaves those to the other factories. A row is
// known by its place, as a direct child of a list's viewport.
QAccessibleInterface* transcriptAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (auto* list = dynamic_cast<TranscriptList*>(widget))
        return new ListAccessible(list);
    QWidget* viewport = widget ? widget->parentWidget() : nullptr;
    auto* list = viewport ? dynamic_cast<TranscriptList*>(viewport->parentWidget()) : nullptr;
    // Without comparing the viewport, a scroll bar would pass for a row, since it too is a
    // grandchild of the list.
    return list && list->viewport() == viewport ? new RowAccessible(widget) : nullptr;
}

// Before the list's interface is first asked for, which would be Qt's otherwise.
void readAsList() {
    // The static makes the installation happen once, however many lists are created.
    static const bool installed = (QAccessible::installFactory(transcriptAccessible), true);
    (void)installed;
}

} // namespace

// Lies over the rows and the scroll bar, which would hide a ring that the list drew itself.
class TranscriptList::FocusRing : public QWidget {
public:
    explicit FocusRing(TranscriptList* list) : QWidget(list) {
        // Lets clicks and the wheel through to the rows underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    void follow() {
        setGeometry(parentWidget()->rect());
        setVisible(hasKeyboardFocus(parentWidget()));
        raise();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFocusRing(painter, rect(), 8);
    }
};

TranscriptList::TranscriptList(Action onUserScroll) : ring_(new FocusRing(this)), firstTop_(topPadding) {
    readAsList();
    makeTransparent(this);
    setAccessibleName("转写正文");
    verticalScrollBar()->setSingleStep(scrollStep);
    // Queued: the bar has yet to move, and a change of layout now would put it back.
    if (onUserScroll)
        connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, std::move(onUserScroll), Qt::QueuedConnection);
    // The sentences carry colours taken from the palette when their content was set, so a new
    // theme needs them set again.
    connect(&theme(), &Theme::changed, this, &TranscriptList::refreshViews);
}

// A row is kept when the same id stands at the same index. Inserting one at the front therefore
// renews all widgets, but the anchor still follows its row by id.
void TranscriptList::setRows(std::vector<TranscriptRow> rows) {
    const auto old = std::exchange(rows_, std::move(rows));
    const auto isKept = [&](int index) {
        return index < rowCount() && index < int(old.size()) && rows_[index].id == old[index].id;
    };
    // Kept rows retain their measured heights; the others fall back to an estimate until they are
    // measured.
    heights_.resize(rows_.size());
    for (int index = 0; index < rowCount(); ++index)
        if (!isKept(index))
            heights_[index] = estimatedHeight(rows_[index]);
    std::erase_if(views_, [&](const auto& entry) {
        // Custom widgets are always rebuilt, as there is no way to give them new content. isKept()
        // comes first because it also rules out an index past the end of a shorter list.
        const bool goes = !isKept(entry.first) || rows_[entry.first].makeWidget;
        if (goes)
            discard(entry.second);
        return goes;
    });
    centered_.reset();
    // If the anchored row is gone, the index is clamped: 12 becomes 4 in a list of five rows, and
    // 0 in an empty one.
    if (!old.empty())
        first_ = indexOf(old[first_].id).value_or(std::max(0, std::min(first_, rowCount() - 1)));
    // Before relayout(), so that the heights are measured on the new text.
    refreshViews();
    relayout();
}

void TranscriptList::setMarks(TranscriptMarks marks) {
    if (marks == marks_)
        return;
    marks_ = std::move(marks);
    refreshViews();
}

void TranscriptList::scrollToTop() {
    centered_.reset();
    first_ = 0;
    firstTop_ = topPadding;
    relayout();
}

void TranscriptList::centerOn(const std::string& id) {
    if (const auto index = indexOf(id)) {
        // Kept even while the list is hidden, when relayout() does nothing; showEvent() then
        // applies it.
        centered_ = index;
        relayout();
    }
}

bool TranscriptList::viewportEvent(QEvent* event) {
    // A layout request arrives when a row's widget changes its size, as when the time points
    // unfold.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        relayout();
    return QAbstractScrollArea::viewportEvent(event);
}

void TranscriptList::showEvent(QShowEvent*) {
    relayout();
}

void TranscriptList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    ring_->follow();
}

void TranscriptList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    ring_->follow();
}

void TranscriptList::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    ring_->follow();
}

void TranscriptList::scrollContentsBy(int, int dy) {
    // Moves of the bar made by syncScrollBar() also arrive here, and must not be taken for the
    // user's.
    if (placing_ || rows_.empty())
        return;
    const QScrollBar& bar = *verticalScrollBar();
    centered_.reset();
    if (bar.value() == 0)
        return scrollToTop();
    // The maximum rests partly on estimates, so the end is reached by anchoring instead: the last
    // row is put wholly above the viewport, and anchor() pulls it down until it meets the bottom.
    if (bar.value() == bar.maximum()) {
        first_ = rowCount() - 1;
        firstTop_ = -measure(first_);
    } else if (std::abs(dy) <= viewport()->height()) {
        // `dy` is negative when scrolling down: the bar going from 100 to 124 moves a top of -10
        // to -34.
        firstTop_ += dy;
    } else {
        // A jump goes by the estimates, so that the rows in between are never built.
        firstTop_ = topPadding - bar.value();
        // With rows of 71 and the bar at 200, the top starts at -192, passes two rows and stops at
        // row 2 with a top of -50.
        for (first_ = 0; first_ + 1 < rowCount() && firstTop_ + heights_[first_] <= 0; ++first_)
            firstTop_ += heights_[first_];
    }
    relayout();
}

std::vector<QWidget*> TranscriptList::shownRows() const {
    std::vector<QWidget*> shown;
    // The map is ordered by row index, which gives the order from the top.
    for (const auto& [index, view] : views_)
        if (!view->isHidden())
            shown.push_back(view);
    return shown;
}

std::optional<int> TranscriptList::indexOf(const std::string& id) const {
    const auto found = std::ranges::find(rows_, id, &TranscriptRow::id);
    return found == rows_.end() ? std::nullopt : std::optional(int(found - rows_.begin()));
}

// By the whole width, so that the column does not move when the scroll bar comes.
QRect TranscriptList::columnRect() const {
    // A width of 1000 gives the full 820 with 90 on each side; 600 gives 512 with 44.
    const int columnWidth = std::clamp(width() - 2 * readingMargin, 100, readingWidth);
    return {(width() - columnWidth) / 2, 0, columnWidth, 0};
}

// Builds the widget on first request. It stays hidden until placeViews() shows it, since measuring
// alone may need it.
QWidget* TranscriptList::viewOf(int index) {
    if (const auto found = views_.find(index); found != views_.end())
        return found->second;
    const TranscriptRow& content = rows_[index];
    if (!content.makeWidget) {
        auto* sentence = new TranscriptSentenceRow(viewport());
        sentence->setContent(content, marks_);
        return views_[index] = sentence;
    }
    QWidget* view = box(column(0, {content.makeWidget()}, {TranscriptSentenceRow::gutter, 0, 0, 0}));
    view->setParent(viewport());
    return views_[index] = view;
}

int TranscriptList::measure(int index) {
    const QWidget* view = viewOf(index);
    // Views reach into the gutter left of the column, so it counts in the width. A negative answer
    // means that the height does not depend on the width, and the size hint is used.
    const int height = view->heightForWidth(columnRect().width() + TranscriptSentenceRow::gutter);
    return heights_[index] = (height >= 0 ? height : view->sizeHint().height()) + rowSpacing;
}

void TranscriptList::refreshViews() {
    for (const auto& [index, view] : views_)
        if (auto* sentence = dynamic_cast<TranscriptSentenceRow*>(view))
            sentence->setContent(rows_[index], marks_);
}

void TranscriptList::relayout() {
    if (placing_ || !isVisible())
        return;
    const QScopedValueRollback placing(placing_, true);
    // In a viewport of 600, a row of 100 is put at 250. One taller than the viewport is put at 0,
    // so that its beginning shows.
    if (centered_)
        anchor(*centered_, std::max(0, (viewport()->height() - measure(*centered_)) / 2));
    else if (!rows_.empty())
        anchor(first_, firstTop_);
    // Placing may still measure rows, so the bar is brought up to date after it.
    placeViews();
    syncScrollBar();
}

// Puts the row's top at `top`, or as near as leaves no gap at either end.
void TranscriptList::anchor(int index, int top) {
    const int height = viewport()->height();
    int bottom = top;
    for (int next = index; next < rowCount() && bottom < height; ++next)
        bottom += measure(next);
    // Positive only when the rows ran out: if they end at 500 in a viewport of 600, everything
    // moves down by 84 and leaves the bottom padding.
    top += std::max(0, height - bottomPadding - bottom);
    while (index > 0 && top > 0)
        top -= measure(--index);
    // Still below the padding only when row 0 was reached, so a short transcript sits at the top.
    top = std::min(top, topPadding);
    // Passes rows that lie wholly above the viewport, so that the anchor is one that can be seen.
    while (index + 1 < rowCount() && top + heights_[index] <= 0)
        top += heights_[index++];
    first_ = index;
    firstTop_ = top;
}

void TranscriptList::placeViews() {
    const QRect area = columnRect().adjusted(-TranscriptSentenceRow::gutter, 0, 0, 0);
    int end = first_;
    for (int top = firstTop_; end < rowCount() && top < viewport()->height(); ++end) {
        const int height = measure(end);
        views_[end]->setGeometry(area.x(), top, area.width(), height - rowSpacing);
        views_[end]->show();
        top += height;
    }
    // Also drops widgets that anchor() built just for measuring; their heights stay recorded.
    std::erase_if(views_, [&](const auto& entry) {
        const bool goes = entry.first < first_ || entry.first >= end;
        if (goes)
            discard(entry.second);
        return goes;
    });
}

void TranscriptList::syncScrollBar() {
    const int above = std::reduce(heights_.begin(), heights_.begin() + first_, topPadding);
    const int total = std::reduce(heights_.begin() + first_, heights_.end(), above + bottomPadding);
    QScrollBar& bar = *verticalScrollBar();
    bar.setPageStep(viewport()->height());
    // The range is set before the value, which the bar would otherwise clamp to the old range.
    bar.setRange(0, std::max(0, total - viewport()->height()));
    // The inverse of the jump in scrollContentsBy(): row 2 at -50 with rows of 71 gives 8 + 142 +
    // 50 = 200.
    bar.setValue(above - firstTop_);
}

} // namespace orvane
