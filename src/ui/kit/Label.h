#pragma once

#include "ui/kit/TextBlock.h"
#include "ui/kit/TextStyle.h"

#include <QLabel>

namespace orvane {

// Plain text: markup is shown, never obeyed. It asks for one line and wraps where it gets less room.
// The options return the label, so they chain: `(new Label(title))->lines(1)`.
class Label : public QLabel {
public:
    explicit Label(const UiText& text = {}, TextStyle style = type::body, Tone tone = tone::ink);

    // At most `count` lines, then an ellipsis.
    Label* lines(int count);
    Label* centered();
    Label* selectable();
    // A symbol before the first line; none when empty.
    Label* symbol(std::string_view name);
    // Tells assistive technology that the text heads what follows it.
    Label* heading();
    // Points between two lines of a paragraph.
    Label* lineSpacing(int points);

    void setText(const UiText& text);
    // As it was set, which is what is shown.
    QString text() const { return lineSpacing_ > 0 ? text_ : QLabel::text(); }
    // Also hides the label while the text is empty.
    void showText(const UiText& text);
    void setTone(Tone tone);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSelectable() const { return textInteractionFlags() & Qt::TextSelectableByMouse; }
    bool showsSelection(int width) const;
    TextBlock blockFor(int width) const;
    QSize sizeFor(int width) const;
    void applyTone();

    TextStyle style_;
    Tone tone_;
    std::string symbol_;
    int maxLines_ = 0;
    int lineSpacing_ = 0;
    // Only with space between lines, where QLabel holds the text as a document.
    QString text_;
};

// Explanatory text: small and secondary.
Label* caption(const UiText& text = {});

} // namespace orvane
