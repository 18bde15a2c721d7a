/*
 * Shows the recognised sentences and the unfinished text after them by keeping one text document
 * in step with what setTranscript is given. setTranscript finds the first sentence that differs,
 * and rewriteFrom replaces the document from there on, using the positions in ends_. The scroll
 * bar's signals work with following_: a changed range scrolls to the end while it is on, and the
 * scroll position decides whether it stays on.
 */
#include "ui/live/LiveTranscriptView.h"

#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace orvane {
namespace {

constexpr int columnWidth = 820;
constexpr int sideMargin = 44;
constexpr int gutter = 26;
constexpr int rowSpacing = 14;
constexpr int followDistance = 12;
constexpr TextStyle sentenceStyle{15};

void addParagraph(QTextCursor& cursor, const UiText& text, TextStyle style, Tone tone, int spaceAbove) {
    QTextBlockFormat block;
    block.setTopMargin(spaceAbove);
    block.setLeftMargin(gutter);
    block.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    QTextCharFormat characters;
    characters.setFont(style.font());
    characters.setForeground(theme().palette().color(tone));
    // An empty document already has one block. Formatting it instead of inserting another keeps an
    // empty line from standing above the first paragraph.
    if (cursor.atStart())
        cursor.setBlockFormat(block);
    else
        cursor.insertBlock(block);
    // A newline would start a new block. As a line separator it keeps each text in one block, so
    // paintEvent finds the whole partial in the last one.
    cursor.insertText(QString(text).replace(u'\n', QChar::LineSeparator), characters);
}

void addSentence(QTextCursor& cursor, const RealtimeSentence& sentence) {
    const auto& begin = sentence.beginMilliseconds;
    if (begin)
        addParagraph(cursor, TimeFormatting::timestamp(*begin / 1000), type::banner, tone::tertiaryInk, rowSpacing);
    addParagraph(cursor, sentence.text, sentenceStyle, tone::ink, begin ? 0 : rowSpacing);
}

} // namespace

LiveTranscriptView::LiveTranscriptView() {
    setAccessibleName("实时转写正文");
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(this);
    document()->setDocumentMargin(0);

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (following_.isOn())
            jumpToLatest();
    });
    // Within 12 of the maximum still counts as the end: with a maximum of 500, 488 turns following
    // on and 487 turns it off.
    connect(bar, &QScrollBar::valueChanged, this,
            [=, this](int value) { following_.turn(value >= bar->maximum() - followDistance); });
    // The text holds resolved colours, so a new theme needs all of it written again.
    connect(&theme(), &Theme::changed, this, [this] { rewriteFrom(0); });
}

void LiveTranscriptView::jumpToLatest() {
    following_.turn(true);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LiveTranscriptView::setTranscript(std::span<const RealtimeSentence> sentences, const std::string& partial) {
    const auto [shown, added] = std::ranges::mismatch(sentences_, sentences);
    if (shown == sentences_.end() && added == sentences.end() && partial == partial_)
        return;
    // Taken before erase invalidates the iterator. With A B C shown and A B D given, kept is 2: C
    // is removed and D is written.
    const auto kept = static_cast<std::size_t>(shown - sentences_.begin());
    sentences_.erase(shown, sentences_.end());
    sentences_.insert(sentences_.end(), added, sentences.end());
    partial_ = partial;
    setAccessibleDescription(UiText(partial.empty() ? "" : "识别中：" + partial));
    rewriteFrom(kept);
    if (sentences.empty())
        jumpToLatest();
}

void LiveTranscriptView::rewriteFrom(std::size_t index) {
    ends_.resize(index);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // Each end lies before the block break of what follows, so the removal takes that break and
    // the old partial too.
    cursor.setPosition(ends_.empty() ? 0 : ends_.back());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (const RealtimeSentence& sentence : std::span(sentences_).subspan(index)) {
        addSentence(cursor, sentence);
        ends_.push_back(cursor.position());
    }
    if (!partial_.empty())
        addParagraph(cursor, partial_, sentenceStyle, tone::secondaryInk, rowSpacing);
    cursor.endEditBlock();
}

void LiveTranscriptView::resizeEvent(QResizeEvent* event) {
    // At width 1000 the side is 90 and the text column 820; at 600 the side is 44. The left margin
    // gives up 26 because each paragraph is already indented by that much.
    const int side = std::max(sideMargin, (width() - columnWidth) / 2);
    if (const QMargins margins(side - gutter, 8, side, 12); margins != viewportMargins())
        setViewportMargins(margins);
    QTextEdit::resizeEvent(event);
}

void LiveTranscriptView::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    if (partial_.empty())
        return;
    const QRect line = cursorRect(QTextCursor(document()->lastBlock()));
    QPainter painter(viewport());
    drawSymbol(painter, "waveform", QRectF(0, line.top(), gutter - 6, line.height()), 13,
               theme().palette().color(tone::accent));
}

} // namespace orvane
