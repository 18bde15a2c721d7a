#include "ui/transcript/TranscriptList.h"

#include "ui/kit/Kit.h"
#include "ui/transcript/TranscriptSentenceRow.h"

#include <QScopedValueRollback>
#include <QScrollBar>

#include <numeric>

namespace orvane {
namespace {

constexpr int readingWidth = 820;
constexpr int readingMargin = 44;
constexpr int topPadding = 8;
constexpr int bottomPadding = 16;
constexpr int rowSpacing = 8;
constexpr int scrollStep = 24;

int estimatedHeight(const TranscriptRow& row) {
    constexpr int oneLineRow = 71;
    constexpr int furtherLine = 25;
    constexpr int bytesPerLine = 140;
    return oneLineRow + furtherLine * (int(row.text.size()) / bytesPerLine);
}

// The view's own click may be what removes it.
void discard(QWidget* view) {
    releaseFocus(view);
    view->hide();
    view->deleteLater();
}

} // namespace

// Lies over the rows and the scroll bar, which would hide a ring that the list drew itself.
class TranscriptList::FocusRing : public QWidget {
public:
    explicit FocusRing(TranscriptList* list) : QWidget(list) {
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
    makeTransparent(this);
    setAccessibleName("转写正文");
    verticalScrollBar()->setSingleStep(scrollStep);
    // Queued: the bar has yet to move, and a change of layout now would put it back.
    if (onUserScroll)
        connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, std::move(onUserScroll), Qt::QueuedConnection);
    connect(&theme(), &Theme::changed, this, &TranscriptList::refreshViews);
}

void TranscriptList::setRows(std::vector<TranscriptRow> rows) {
    const auto old = std::exchange(rows_, std::move(rows));
    const auto isKept = [&](int index) {
        return index < rowCount() && index < int(old.size()) && rows_[index].id == old[index].id;
    };
    heights_.resize(rows_.size());
    for (int index = 0; index < rowCount(); ++index)
        if (!isKept(index))
            heights_[index] = estimatedHeight(rows_[index]);
    std::erase_if(views_, [&](const auto& entry) {
        const bool goes = !isKept(entry.first) || rows_[entry.first].makeWidget;
        if (goes)
            discard(entry.second);
        return goes;
    });
    centered_.reset();
    if (!old.empty())
        first_ = indexOf(old[first_].id).value_or(std::max(0, std::min(first_, rowCount() - 1)));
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
        centered_ = index;
        relayout();
    }
}

bool TranscriptList::viewportEvent(QEvent* event) {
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
    if (placing_ || rows_.empty())
        return;
    const QScrollBar& bar = *verticalScrollBar();
    centered_.reset();
    if (bar.value() == 0)
        return scrollToTop();
    if (bar.value() == bar.maximum()) {
        first_ = rowCount() - 1;
        firstTop_ = -measure(first_);
    } else if (std::abs(dy) <= viewport()->height()) {
        firstTop_ += dy;
    } else {
        // A jump goes by the estimates, so that the rows in between are never built.
        firstTop_ = topPadding - bar.value();
        for (first_ = 0; first_ + 1 < rowCount() && firstTop_ + heights_[first_] <= 0; ++first_)
            firstTop_ += heights_[first_];
    }
    relayout();
}

std::optional<int> TranscriptList::indexOf(const std::string& id) const {
    const auto found = std::ranges::find(rows_, id, &TranscriptRow::id);
    return found == rows_.end() ? std::nullopt : std::optional(int(found - rows_.begin()));
}

// By the whole width, so that the column does not move when the scroll bar comes.
QRect TranscriptList::columnRect() const {
    const int columnWidth = std::clamp(width() - 2 * readingMargin, 100, readingWidth);
    return {(width() - columnWidth) / 2, 0, columnWidth, 0};
}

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
    if (centered_)
        anchor(*centered_, std::max(0, (viewport()->height() - measure(*centered_)) / 2));
    else if (!rows_.empty())
        anchor(first_, firstTop_);
    placeViews();
    syncScrollBar();
}

// Puts the row's top at `top`, or as near as leaves no gap at either end.
void TranscriptList::anchor(int index, int top) {
    const int height = viewport()->height();
    int bottom = top;
    for (int next = index; next < rowCount() && bottom < height; ++next)
        bottom += measure(next);
    top += std::max(0, height - bottomPadding - bottom);
    while (index > 0 && top > 0)
        top -= measure(--index);
    top = std::min(top, topPadding);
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
    bar.setRange(0, std::max(0, total - viewport()->height()));
    bar.setValue(above - firstTop_);
}

} // namespace orvane
