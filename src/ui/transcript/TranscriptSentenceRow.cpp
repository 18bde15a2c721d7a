/*
 * Draws one sentence: a header with the speaker and the time as buttons, and below it text that
 * can be selected. setContent() passes a row and the current marks to the three children and then
 * arranges them, as a change of name, time or playing state alters their widths. The list asks
 * heightForWidth() for the height before it gives the row its geometry, so measuring does not rely
 * on the row's present size or on its being visible. The symbols beside the header are painted by
 * the row itself.
 */
#include "ui/transcript/TranscriptSentenceRow.h"

#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextEdit>
#include <QtMath>

namespace orvane {
namespace {

constexpr int verticalPadding = 6;
constexpr int headerHeight = 20;
constexpr int headerBaseline = 15;
constexpr int headerSpacing = 12;
constexpr int textSpacing = 5;
constexpr int lineHeight = 25;
constexpr int markWidth = 20;

} // namespace

// Text that can be clicked while it has an action, and looks the same while it has none.
class TranscriptSentenceRow::HeaderButton : public QAbstractButton {
public:
    explicit HeaderButton(QWidget* parent) : QAbstractButton(parent) {
        // Reached by the Tab key only, so a click on the button does not take the focus.
        setFocusPolicy(Qt::TabFocus);
        // The action may replace itself.
        connect(this, &QAbstractButton::clicked, this, [this] { Action{action_}(); });
    }

    void setContent(const UiText& text, TextStyle style, Tone tone, Tone hoverTone, Action action) {
        text_ = text;
        tone_ = tone;
        hoverTone_ = hoverTone;
        action_ = std::move(action);
        // The base class would read an ampersand as a shortcut, so it gets a cleaned text, while
        // painting uses the original.
        setText(withoutMnemonic(text));
        setFont(style.font());
        setEnabledKeepingFocus(this, bool(action_));
        setCursor(action_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // An empty text hides the button, which is what hasHeader() and arrange() go by.
        setVisible(!text.isEmpty());
    }

    int textWidth() const { return fontMetrics().horizontalAdvance(text_) + 2; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Goes by the pointer being over the whole row, not just over the button, so a clickable
        // time lights up as the row is entered.
        painter.setPen((isEnabled() && parentWidget()->underMouse() ? hoverTone_ : tone_).color());
        // The fixed baseline lines up the name and the time although their font sizes differ.
        painter.drawText(0, headerBaseline, fontMetrics().elidedText(text_, Qt::ElideRight, width()));
        if (hasKeyboardFocus(this))
            drawFocusRing(painter, rect(), 4);
    }

private:
    QString text_;
    Tone tone_;
    Tone hoverTone_;
    Action action_;
};

// It never scrolls, and leaves every key but those of copying to the list and the window.
class TranscriptSentenceRow::Text : public QTextEdit {
public:
    explicit Text(QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setUndoRedoEnabled(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFocusPolicy(Qt::ClickFocus);
        makeTransparent(this);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The wrapping follows the width given to wrapTo() instead of the widget's own, which is
        // not yet right when the list measures.
        setLineWrapMode(FixedPixelWidth);
        setFont(TextStyle{15}.font());
        document()->setDocumentMargin(0);
        viewport()->setCursor(Qt::IBeamCursor);
    }

    void setMarked(const MarkedText& marked) {
        // Setting the text again would lose the user's selection, and setContent() runs at each
        // change of the marks, also for rows that they do not touch.
        if (marked.text == shown_.text && marked.marks == shown_.marks)
            return;
        shown_ = marked;
        setPlainText(marked.text);
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat lines;
        // A fixed height keeps lines equal when characters come from different fonts.
        lines.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
        cursor.mergeBlockFormat(lines);
        // The document holds a CR LF as one character.
        const auto place = [&](int offset) {
            // In "a\r\nbc" the b is at offset 3, but at position 2 in the document.
            return offset - int(QStringView(marked.text).left(offset).count(u"\r\n"));
        };
        for (const auto& mark : marked.marks) {
            cursor.setPosition(place(mark.start));
            cursor.setPosition(place(mark.start + mark.length), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(mark.format);
        }
    }

    int wrapTo(int width) {
        setLineWrapColumnOrWidth(width);
        // Makes sure that the document is laid out at this width before its height is read.
        if (qRound(document()->textWidth()) != width)
            document()->setTextWidth(width);
        // Rounded up with a pixel to spare, because a text that cannot scroll would hide whatever
        // did not fit.
        return qCeil(document()->size().height()) + 1;
    }

protected:
    // Ignored events go on to the parent, so the wheel scrolls the list even over the text.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy))
            copy();
        else if (event->matches(QKeySequence::SelectAll))
            selectAll();
        else
            event->ignore();
    }

    void focusOutEvent(QFocusEvent* event) override {
        QTextEdit::focusOutEvent(event);
        // Leaving the text drops its selection by moving the cursor. A popup, another window or
        // the menu bar takes the focus only for a while, and copying from the context menu needs
        // the selection.
        if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason &&
            event->reason() != Qt::MenuBarFocusReason)
            moveCursor(QTextCursor::Start);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        popUpMenu(this, event->globalPos(), [this](QMenu& menu) {
            addItem(menu, {.text = "复制", .action = [this] { copy(); }, .enabled = textCursor().hasSelection()});
            addItem(menu, {.text = "全选", .action = [this] { selectAll(); }});
        });
    }

private:
    MarkedText shown_;
};

TranscriptSentenceRow::TranscriptSentenceRow(QWidget* parent)
    : QWidget(parent), speaker_(new HeaderButton(this)), time_(new HeaderButton(this)), text_(new Text(this)) {}

void TranscriptSentenceRow::setContent(const TranscriptRow& row, const TranscriptMarks& marks) {
    playing_ = marks.playingRow == row.id;

    const std::string name = row.speaker.value_or("");
    const Tone nameTone = playing_ ? tone::accent : tone::ink;
    // The name is clickable only if the marks allow naming and the row has an action; either one
    // missing disables the button.
    speaker_->setContent(name, {14, QFont::DemiBold}, nameTone, nameTone, marks.canName ? row.editName : Action());
    setTip(speaker_, speaker_->isEnabled() ? "编辑说话人：" + name : name);

    const std::string time = row.start.transform(TimeFormatting::timestamp).value_or("");
    time_->setContent(time, {12.5, playing_ ? QFont::DemiBold : QFont::Normal},
                      playing_ ? tone::accent : tone::tertiaryInk, tone::accent, marks.canSeek ? row.seek : Action());
    setTip(time_, time_->isEnabled() ? "从这里播放" : "暂无法定位播放");
    time_->setAccessibleName(UiText(time_->isEnabled() ? fmt::format("从 {} 播放", time) : time));

    // Matches of the query are passed for marking in each row, but only the row with the current
    // hit gets its number.
    const auto current = marks.hitRow == row.id ? std::optional(marks.hitOccurrence) : std::nullopt;
    text_->setMarked(markedText(row.text, marks.query, theme().palette(), current));
    // A reader that goes through the transcript hears each sentence after who said it and when.
    const std::string said = name.empty() || time.empty() ? name + time : name + " · " + time;
    // A name "A" and the time 01:05 give "A · 01:05"; with one of them missing, the other stands
    // alone.
    setAccessibleName(UiText(said));
    text_->setAccessibleName(UiText(said.empty() ? "转写正文" : said));
    // No resize event comes when only the content changes, so the children are placed here.
    arrange();
    update();
}

QString TranscriptSentenceRow::text() const {
    return text_->toPlainText();
}

// The width includes the gutter. Although const, this rewraps the text to the given width.
int TranscriptSentenceRow::heightForWidth(int width) const {
    return textTop() + text_->wrapTo(width - gutter) + verticalPadding;
}

bool TranscriptSentenceRow::hasHeader() const {
    // isHidden() and not isVisible(), since the list measures rows before they are shown, when
    // nothing in them counts as visible.
    return !speaker_->isHidden() || !time_->isHidden();
}

int TranscriptSentenceRow::textTop() const {
    // 6 + 20 + 5 = 31 with a header, and 6 without.
    return verticalPadding + (hasHeader() ? headerHeight + textSpacing : 0);
}

void TranscriptSentenceRow::arrange() {
    const int room = width() - gutter;
    // The name gives way to the time and the pencil: with a room of 300 and a time of 40, it gets
    // at most 300 - 40 - 24 - 20 = 216, and is elided beyond that.
    const int nameWidth = std::min(speaker_->textWidth(), room - time_->textWidth() - 2 * headerSpacing - markWidth);
    speaker_->setGeometry(gutter, verticalPadding, nameWidth, headerHeight);
    time_->setGeometry(gutter + (speaker_->isHidden() ? 0 : nameWidth + headerSpacing), verticalPadding,
                       time_->textWidth(), headerHeight);
    text_->setGeometry(gutter, textTop(), room, height() - textTop());
}

bool TranscriptSentenceRow::event(QEvent* event) {
    if (event->type() == QEvent::Resize)
        arrange();
    else if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        update();
    return QWidget::event(event);
}

void TranscriptSentenceRow::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    if (playing_ && hasHeader())
        drawSymbol(painter, "waveform", QRectF(0, verticalPadding, markWidth, headerHeight), 14, tone::accent.color());
    if (underMouse() && speaker_->isEnabled()) {
        // The pencil follows the time, or the name when there is no time, in the space that
        // arrange() keeps free.
        const int left = (time_->isHidden() ? speaker_ : time_)->geometry().right() + headerSpacing / 2;
        drawSymbol(painter, "pencil", QRectF(left, verticalPadding, markWidth, headerHeight), 11,
                   tone::tertiaryInk.color());
    }
}

} // namespace orvane
