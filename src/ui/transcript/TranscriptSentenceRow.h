#pragma once

#include "ui/transcript/TranscriptRow.h"

namespace orvane {

// A speaker and a time over selectable text. The first `gutter` of its width is left to the playing mark.
class TranscriptSentenceRow : public QWidget {
public:
    static constexpr int gutter = 29;

    explicit TranscriptSentenceRow(QWidget* parent);

    // A selection in the text stays for as long as the text and its hits do.
    void setContent(const TranscriptRow& row, const TranscriptMarks& marks);
    bool isPlaying() const { return playing_; }
    QString text() const;

    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class HeaderButton;
    class Text;

    bool hasHeader() const;
    int textTop() const;
    void arrange();

    HeaderButton* speaker_;
    HeaderButton* time_;
    Text* text_;
    bool playing_ = false;
};

} // namespace orvane
