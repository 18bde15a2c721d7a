#pragma once

#include "ui/transcript/TranscriptRow.h"

#include <QAbstractScrollArea>

#include <map>

namespace orvane {

// Transcript rows in the reading column. Only those in view have widgets, so its cost hardly grows with their number.
class TranscriptList : public QAbstractScrollArea {
public:
    // `onUserScroll` is not called for scrolling that the program does.
    explicit TranscriptList(Action onUserScroll = {});

    // The row at the top stays there, if it is among the new ones.
    void setRows(std::vector<TranscriptRow> rows);
    void setMarks(TranscriptMarks marks);

    void scrollToTop();
    // Does nothing for an unknown row.
    void centerOn(const std::string& id);

    // The rows in view, from the top: what a reader finds in the list.
    std::vector<QWidget*> shownRows() const;

protected:
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class FocusRing;

    std::optional<int> indexOf(const std::string& id) const;
    int rowCount() const { return int(rows_.size()); }
    QRect columnRect() const;
    QWidget* viewOf(int index);
    int measure(int index);
    void refreshViews();
    void relayout();
    void anchor(int index, int top);
    void placeViews();
    void syncScrollBar();

    std::vector<TranscriptRow> rows_;
    TranscriptMarks marks_;
    std::vector<int> heights_; // With the spacing; estimated until the row has been in view.
    std::map<int, QWidget*> views_;
    FocusRing* ring_;
    // The first row in view, and its top in the viewport.
    int first_ = 0;
    int firstTop_;
    // The row that stays in the middle through changes of size, until the user scrolls.
    std::optional<int> centered_;
    bool placing_ = false;
};

} // namespace orvane
