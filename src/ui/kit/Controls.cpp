/*
 * Implements the kit's input controls: a switch, a check box, a segmented control, a drop-down
 * list, text fields and a search capsule. User input is told apart from values set by the program
 * by the Qt signal connected, `clicked`, `activated` or `textEdited`, and in WrappingTextField by
 * a flag, since its `textChanged` fires for both. Switch and SegmentedControl share the slide
 * helpers: the logical value changes at once, and the animation only supplies the position that
 * paintEvent() draws on the way there. SearchField wraps a TextField and an IconButton and reports
 * a clearing itself, because setting the text of its field reports nothing.
 */
#include "ui/kit/Controls.h"

#include "base/Enum.h"
#include "ui/kit/Button.h"
#include "ui/kit/Indicators.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Painting.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextLayout>

#include <cmath>

namespace orvane {
namespace {

constexpr int slideMilliseconds = 160;

// The animation touches no state of the owner: each new value merely asks for a repaint, in which
// the owner reads slidePosition().
void prepareSlide(QVariantAnimation& slide, QWidget* owner) {
    slide.setDuration(slideMilliseconds);
    slide.setEasingCurve(QEasingCurve::OutQuad);
    QObject::connect(&slide, &QVariantAnimation::valueChanged, owner, qOverload<>(&QWidget::update));
}

// Stopping and repainting come first, so that the new resting state is drawn also where no slide
// follows, with reduced motion or while the owner is hidden.
void startSlide(QVariantAnimation& slide, QWidget* owner, double from, double to) {
    slide.stop();
    owner->update();
    if (theme().reduceMotion() || !owner->isVisible())
        return;
    slide.setStartValue(from);
    slide.setEndValue(to);
    slide.start();
}

// The value on the way while a slide runs, otherwise `atRest`. A stopped animation keeps its last
// value, which may be out of date, so it is not read.
double slidePosition(const QVariantAnimation& slide, double atRest) {
    return slide.state() == QAbstractAnimation::Running ? slide.currentValue().toDouble() : atRest;
}

class Segment : public QAbstractButton {
public:
    explicit Segment(const UiText& title) {
        setText(withoutMnemonic(title));
        setCheckable(true);
        // Siblings under one parent exclude each other, so checking one segment unchecks the one
        // before without a QButtonGroup.
        setAutoExclusive(true);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }

    // Widens the minimum that the segment has already, so it is to be called once for a segment:
    // with a symbol extent of 16, a minimum of 60 becomes 81, and a second call would add 21
    // again.
    void setSymbol(std::string_view name) {
        symbol_ = name;
        setMinimumWidth(minimumWidth() + symbolRoom());
    }

    QSize sizeHint() const override { return {symbolRoom() + fontMetrics().horizontalAdvance(text()) + 28, 24}; }

protected:
    // Draws no background. The thumb under the current segment is painted by SegmentedControl,
    // whose own painting comes before that of its children.
    void paintEvent(QPaintEvent*) override {
        WidgetPainter painter(this);
        if (hasKeyboardFocus(this))
            drawFocusRing(painter, rect(), fullyRound);
        QFont weighted = font();
        weighted.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        painter.setFont(weighted);
        painter.setPen((isChecked() ? tone::emphasis : underMouse() ? tone::ink : tone::secondaryInk).color());
        QRect title;
        // Centring the title in what the symbol leaves centres the two together. In a width of 100
        // with a room of 21, a title 39 wide starts at 41 and its symbol at 20, which leaves 20
        // free on both sides. `title` receives the place where the text was drawn.
        painter.drawText(rect().adjusted(symbolRoom(), 0, 0, 0), Qt::AlignCenter | Qt::TextHideMnemonic, text(),
                         &title);
        if (!symbol_.empty())
            drawSymbol(painter, symbol_,
                       QRect(title.left() - symbolRoom(), 0, symbolExtent(font().pixelSize()), height()),
                       font().pixelSize(), painter.pen().color());
    }

private:
    int symbolRoom() const { return symbol_.empty() ? 0 : symbolExtent(font().pixelSize()) + 5; }

    std::string symbol_;
};

} // namespace

Switch::Switch(const UiText& name, std::function<void(bool)> onToggle) {
    setAccessibleName(name);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    prepareSlide(slide_, this);
    // `toggled` fires for setChecked() too, so a value set by the program slides as well, while
    // `clicked` below leaves the report to the user's own action. The bools serve as the end
    // positions 0 and 1.
    connect(this, &Switch::toggled, this, [this](bool on) { startSlide(slide_, this, !on, on); });
    if (onToggle)
        connect(this, &Switch::clicked, this, std::move(onToggle));
}

void Switch::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    const double position = slidePosition(slide_, isChecked());
    fillRounded(painter, rect(), fullyRound, tone::waveIdle.color(0.5 * (1 - position)));
    fillRounded(painter, rect(), fullyRound, tone::controlTint.color(position));
    // At 38 by 22 the knob is 18 wide and its left edge goes from 2 to 18, which leaves a margin
    // of 2 at either end.
    const QRectF knob(2 + position * (width() - height()), 2, height() - 4, height() - 4);
    fillRounded(painter, knob, fullyRound, tone::onTint.color());
    if (hasKeyboardFocus(this))
        strokeRounded(painter, rect(), fullyRound, tone::ink.color(), 1.5);
}

QCheckBox* checkBox(const UiText& text, std::function<void(bool)> onToggle) {
    auto* control = new QCheckBox(withoutMnemonic(text));
    if (onToggle)
        QObject::connect(control, &QCheckBox::clicked, control, std::move(onToggle));
    return control;
}

SegmentedControl::SegmentedControl(const UiText& name, const std::vector<UiText>& titles,
                                   std::function<void(int)> onPick) {
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    prepareSlide(slide_, this);
    auto* segments = row(0, {}, padding(3));
    setLayout(segments);
    int widest = 0;
    for (const UiText& title : titles) {
        auto* button = segments_.emplace_back(new Segment(title));
        segments->addWidget(button, 1);
        widest = std::max(widest, button->sizeHint().width());
        // The segment is made current first, so that `onPick` finds the new index in current(). A
        // click on the segment already current calls `onPick` again.
        connect(button, &QAbstractButton::clicked, this, [this, onPick, index = int(segments_.size()) - 1] {
            setCurrent(index);
            if (onPick)
                onPick(index);
        });
    }
    // The widest title is known only after the loop. This minimum and the equal stretch make the
    // segments equally wide.
    for (QAbstractButton* button : segments_)
        button->setMinimumWidth(widest);
    // Needs at least one title: segment() uses at(), which throws for an index out of range.
    setCurrent(0);
}

SegmentedControl* SegmentedControl::large() {
    setFont(TextStyle{13.5}.font());
    for (QAbstractButton* button : segments_)
        button->setFixedSize(std::max(72, button->minimumWidth()), 30);
    return this;
}

// The size hint has 28 pixels beside the title, of which 18 are left here: a title 40 wide gives a
// segment of 58. The fixed width overrides the common minimum from the constructor.
SegmentedControl* SegmentedControl::compact() {
    for (QAbstractButton* button : segments_)
        button->setFixedWidth(button->sizeHint().width() - 10);
    return this;
}

// The cast holds because the constructor puts nothing but Segment objects into segments_. Fewer
// names than segments leave the rest without a symbol; more of them throw in at().
SegmentedControl* SegmentedControl::symbols(const std::vector<std::string_view>& names) {
    for (std::size_t index = 0; index < names.size(); ++index)
        static_cast<Segment*>(segments_.at(index))->setSymbol(names[index]);
    return this;
}

void SegmentedControl::setCurrent(int index) {
    segment(index)->setChecked(true);
    // Tab reaches the segments at the current one, as Qt arranges only when a segment is clicked: a current set by a
    // command, as Ctrl+2 sets a tab, would leave the stop on the segment that was current before.
    for (QAbstractButton* button : segments_) {
        // A disabled segment cannot take the focus. Where the current one is disabled, all become
        // stops, or Tab could not reach the control.
        const bool stop = button == segment(index) || !segment(index)->isEnabled();
        button->setFocusPolicy(stop ? Qt::TabFocus : Qt::NoFocus);
    }
    // A focus left on a segment that is no longer a stop would send Tab back to the start of the window.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        segment(index)->setFocus(Qt::OtherFocusReason);
    // An interrupted slide goes on from where the thumb is: a pick of 0 while it passes 1.3 on its
    // way to 2 starts at 1.3. The position is read before startSlide() stops the animation.
    if (const int previous = std::exchange(current_, index); previous != index)
        startSlide(slide_, this, slidePosition(slide_, previous), index);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    constexpr Tone track{0xFFF1F6FE, 0x12FFFFFF};
    constexpr Tone thumb{0xFFFFFFFF, 0x2BFFFFFF};
    WidgetPainter painter(this);
    fillRounded(painter, rect(), fullyRound, track.color());
    strokeRounded(painter, rect(), fullyRound, tone::subtleSeparator.color());
    const double position = slidePosition(slide_, current_);
    // Both edges are interpolated, so the thumb also changes its width between segments of
    // different widths. At position 1.25 it has gone a quarter of the way from segment 1 to
    // segment 2; at a whole position both rectangles are the same and `share` is 0.
    QRectF capsule = segment(int(position))->geometry();
    const QRectF next = segment(int(std::ceil(position)))->geometry();
    const double share = position - int(position);
    capsule.adjust(share * (next.left() - capsule.left()), 0, share * (next.right() - capsule.right()), 0);
    drawShadow(painter, capsule.translated(0, 1), fullyRound, 3);
    fillRounded(painter, capsule, fullyRound, thumb.color());
}

Picker::Picker(const UiText& name, const std::vector<UiText>& options, std::function<void(int)> onPick) {
    // Its open list goes under the same name.
    setAccessibleName(name);
    view()->setAccessibleName(name);
    setSizeAdjustPolicy(AdjustToContents);
    setFocusPolicy(Qt::TabFocus);
    setOptions(options);
    if (onPick)
        connect(this, &QComboBox::activated, this, std::move(onPick));
}

// Changes only what differs: from A, B, C to A, X it removes C, leaves A and rewrites B. The
// current option is thus kept by its position, not by its text.
void Picker::setOptions(const std::vector<UiText>& options) {
    const int wanted = int(options.size());
    while (count() > wanted)
        removeItem(count() - 1);
    for (int index = 0; index < wanted; ++index) {
        const QString& option = options[std::size_t(index)];
        if (index == count())
            addItem(option);
        else if (itemText(index) != option)
            setItemText(index, option);
    }
}

// The cast relies on the QStandardItemModel that a QComboBox starts with, so a Picker must not be
// given another model. An index out of range gives no item and does nothing.
void Picker::setOptionEnabled(int index, bool enabled) {
    if (QStandardItem* item = static_cast<QStandardItemModel*>(model())->item(index))
        item->setEnabled(enabled);
}

void Picker::showPopup() {
    // The list sets aside a column for the check mark before each option, which the closed box does not: the box's own
    // width would cut the longest option short.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth());
    QComboBox::showPopup();
    // A wider list keeps to the box's right edge, which in a settings row is the window's margin.
    QWidget* list = view()->window();
    // A list 220 wide under a box that ends at 500 on the screen is moved to 280, but never beyond
    // the left edge of the screen's available area.
    if (list != window() && list->width() > width())
        list->move(std::max(screen()->availableGeometry().left(), mapToGlobal(QPoint(width(), 0)).x() - list->width()),
                   list->y());
}

void Picker::wheelEvent(QWheelEvent* event) {
    // An ignored event goes on to the parent, so the page around the box can scroll.
    event->ignore();
}

void Picker::keyPressEvent(QKeyEvent* event) {
    const bool moves =
        isOneOf(event->key(), Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End);
    // With Ctrl these keys go to QComboBox, as does Space, which isTyped() does not count as
    // typing.
    if (moves && !isEditable() && !(event->modifiers() & Qt::ControlModifier))
        return showPopup();
    if (isTyped(event->text()) && !isEditable()) {
        // A letter with a command key is no typing, and a closed box would choose by it all the same.
        if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return event->ignore();
        return searchOpenList(event->text());
    }
    QComboBox::keyPressEvent(event);
}

// Text still being composed goes to QComboBox; the search starts once the input method commits
// something printable.
void Picker::inputMethodEvent(QInputMethodEvent* event) {
    if (isEditable() || !isTyped(event->commitString()))
        return QComboBox::inputMethodEvent(event);
    event->accept();
    searchOpenList(event->commitString());
}

// The first character decides. The carriage return that the Return key carries as its text is not
// printable, so that key is no typing.
bool Picker::isTyped(const QString& text) {
    return !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace();
}

void Picker::searchOpenList(const QString& text) {
    showPopup();
    // Moves the cursor of the open list only. The box keeps its value until an option is
    // activated.
    view()->keyboardSearch(text);
}

TextField::TextField(const UiText& placeholder, std::function<void(std::string)> onEdit) {
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    if (onEdit)
        connect(this, &QLineEdit::textEdited, this, [this, onEdit = std::move(onEdit)] { onEdit(value()); });
}

void TextField::setValue(const UiText& text) {
    // Qualified because the parameter `text` hides the method text().
    if (QLineEdit::text() != static_cast<const QString&>(text))
        setText(text);
}

void TextField::setValueUnlessEditing(const UiText& text) {
    if (!hasFocus())
        setValue(text);
}

// A second handler for a key replaces the first. One for either Return key belongs under
// Qt::Key_Return: keyPressEvent() turns Enter into Return before it looks, so one under
// Qt::Key_Enter would not be found.
void TextField::onKey(Qt::Key key, Condition handler) {
    keyHandlers_[key] = std::move(handler);
}

void TextField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key() == Qt::Key_Enter ? int(Qt::Key_Return) : event->key();
    // While composing, these keys belong to the input method. They end here still accepted, so
    // that Return or Escape does not reach a surrounding dialog either.
    if (composing_ && isOneOf(key, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Up, Qt::Key_Down))
        return;
    if (const auto handler = keyHandlers_.find(key); handler == keyHandlers_.end() || !handler->second())
        QLineEdit::keyPressEvent(event);
}

void TextField::inputMethodEvent(QInputMethodEvent* event) {
    // A commit arrives with an empty preedit string and so ends the composition. The flag is set
    // before the base class handles the event, so that what this calls sees the new state.
    composing_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

WrappingTextField::WrappingTextField(const UiText& placeholder, std::function<void(std::string)> onEdit,
                                     int maximumLines)
    : maximumLines_(maximumLines) {
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setTabChangesFocus(true);
    setLineWrapMode(WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The text stands where that of a one-line field does.
    document()->setDocumentMargin(0);
    setViewportMargins(3, 0, 3, 0);
    // Fires also for setValue(), where the height must follow but `onEdit` must stay silent.
    connect(this, &QPlainTextEdit::textChanged, this, [this, onEdit = std::move(onEdit)] {
        fitHeight();
        if (onEdit && !settingValue_)
            onEdit(value());
    });
    fitHeight();
}

void WrappingTextField::setValue(const UiText& text) {
    if (toPlainText() == static_cast<const QString&>(text))
        return;
    settingValue_ = true;
    setPlainText(text);
    settingValue_ = false;
}

void WrappingTextField::showStartUnlessEditing() {
    if (hasFocus())
        return;
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
}

QSize WrappingTextField::sizeHint() const {
    constexpr int characters = 17;
    // A text of seven lines with a maximum of four is given the height of four, and scrolls.
    const int lines = std::clamp(lineCount(), 1, maximumLines_);
    return {fontMetrics().horizontalAdvance(QLatin1Char('x')) * characters + 2 * frameWidth() + 6,
            std::max(controlHeight, textHeight(lines) + 2 * frameWidth())};
}

QSize WrappingTextField::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), sizeHint().height()};
}

void WrappingTextField::keyPressEvent(QKeyEvent* event) {
    if (isOneOf(event->key(), Qt::Key_Return, Qt::Key_Enter)) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void WrappingTextField::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText())
        return;
    QString text = source->text();
    // The pair goes first, so that a line break written as two characters becomes one space
    // instead of two.
    text.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
    insertPlainText(text);
}

void WrappingTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void WrappingTextField::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitHeight();
}

// A pixel more than the lines take, which the field wants before it shows them all without scrolling.
int WrappingTextField::textHeight(int lines) const {
    QTextLayout layout("x", font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // Line heights can be fractions, so the sum is rounded up: three lines of 16.5 take 49.5,
    // which gives 50 and, with the extra pixel, 51.
    return int(std::ceil(lines * line.height())) + 1;
}

// As the text is laid out at the present width, which the layout of the document may not have caught up with yet.
int WrappingTextField::lineCount() const {
    QTextLayout layout(toPlainText(), font());
    QTextOption option;
    option.setWrapMode(wordWrapMode());
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    // createLine() returns an invalid line once the text is used up. The width is kept at 1 or
    // more for a viewport that has no usable width yet.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines)
        line.setLineWidth(std::max(1, viewport()->width() - cursorWidth()));
    layout.endLayout();
    return lines;
}

// Changing the height calls resizeEvent(), which comes back here. The comparison ends that round
// once the height fits.
void WrappingTextField::fitHeight() {
    const int height = sizeHint().height();
    if (height != this->height())
        setFixedHeight(height);
}

// onEdit_ is declared before field_ and so is already set when the field takes its copy. The
// members have to stay in that order.
SearchField::SearchField(const UiText& placeholder, std::function<void(std::string)> onEdit)
    : onEdit_(std::move(onEdit)),
      field_(new TextField(placeholder, onEdit_)),
      clear_(new IconButton("xmark.circle.fill", "清除搜索", [this] { clear(); }, 22, 12)) {
    field_->setFrame(false);
    clear_->tone(tone::secondaryInk);
    setFixedHeight(34);
    layout_ = row(0, {new SymbolView("magnifyingglass"), gap(5), grow(field_), clear_}, {12, 0, 5, 0});
    setLayout(layout_);
    connect(field_, &QLineEdit::textChanged, this, [this] { showClear(); });
    // The capsule draws the focus ring for the field inside it, and is not repainted by itself
    // when the focus goes in or out. Either pointer may be null, for which isAncestorOf() is
    // false.
    connect(qApp, &QApplication::focusChanged, this, [this](const QWidget* before, const QWidget* now) {
        if (isAncestorOf(before) || isAncestorOf(now))
            update();
    });
    showClear();
}

void SearchField::setValue(const UiText& text) {
    field_->setValue(text);
    showClear();
}

void SearchField::addTrailing(QWidget* widget) {
    layout_->addWidget(widget);
}

void SearchField::focus() {
    field_->setFocus();
    field_->selectAll();
}

// Setting the text emits no `textEdited`, so the empty query is reported here.
void SearchField::clear() {
    setValue({});
    if (onEdit_)
        onEdit_({});
}

void SearchField::showClear() {
    clear_->setVisible(!field_->text().isEmpty());
}

void SearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Disabled, it must not look as if it took typing.
    painter.setOpacity(isEnabled() ? 1 : disabledOpacity);
    drawCard(painter, rect(), tone::controlFill, fullyRound);
    if (field_->hasFocus())
        drawFocusRing(painter, rect(), fullyRound);
}

} // namespace orvane
