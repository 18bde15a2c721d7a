/*
 * Builds settings-style forms: a section stacks a headline, a panel of rows and a footer caption,
 * and a page puts sections into one scrolling column. Whatever is added to a section goes into the
 * box layout on which its panel was built, so the panel finds the rows there when it paints the
 * lines between them. One shared padding sets the space around row content as well as the inset of
 * those lines and of the headline and footer.
 */
#include "ui/kit/Form.h"

#include "ui/kit/Surfaces.h"

namespace orvane {
namespace {

constexpr QMargins rowPadding = padding(14, 8);

class RowPanel : public Panel {
public:
    explicit RowPanel(QLayout* rows) : Panel(rows, tone::tile, 12) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        Panel::paintEvent(event);
        QPainter painter(this);
        bool first = true;
        for (int index = 0; index < layout()->count(); ++index) {
            const QLayoutItem* item = layout()->itemAt(index);
            // A hidden row's layout item counts as empty, so it gets no line and does not use up
            // `first`: with A hidden and B and C shown, the one line is above C.
            if (!item->isEmpty() && !std::exchange(first, false))
                painter.fillRect(rowPadding.left(), item->geometry().top(), width() - 2 * rowPadding.left(), 1,
                                 tone::subtleSeparator.color());
        }
    }
};

QBoxLayout* paddedRow(const LayoutItems& items) {
    auto* layout = row(10, items, rowPadding);
    // The strut is a minimum height, so a row of text alone is no lower than one with a control.
    layout->addStrut(controlHeight);
    return layout;
}

} // namespace

FormRow::FormRow(const UiText& title, const LayoutItems& controls, const UiText& detail)
    : title_(new Label(title)), detail_(caption()) {
    // A control with a stretch factor takes the free width; otherwise the title column takes it
    // and pushes the controls to the right.
    const bool controlGrows = std::ranges::any_of(controls, &LayoutItem::stretchFactor);
    if (controlGrows)
        title_->setMinimumWidth(110);
    LayoutItems items{grow(column(1, {title_, detail_}), controlGrows ? 0 : 1)};
    items.insert(items.end(), controls.begin(), controls.end());
    setLayout(paddedRow(items));
    // This comes after setLayout(), which gives the labels their parent: a widget shown without
    // one becomes a window.
    setDetail(detail);
}

FormSection::FormSection(const UiText& title, const UiText& footer)
    : title_(new Label({}, type::headline)), rows_(column(0)), footer_(caption()) {
    for (Label* text : {title_, footer_})
        text->setContentsMargins(padding(rowPadding.left(), 0));
    setLayout(column(7, {title_, new RowPanel(rows_), footer_}));
    setTitle(title);
    setFooter(footer);
}

FormRow* FormSection::addRow(const UiText& title, const LayoutItems& controls, const UiText& detail) {
    auto* added = new FormRow(title, controls, detail);
    rows_->addWidget(added);
    return added;
}

Label* FormSection::addValue(const UiText& title, const UiText& value) {
    auto* label = new Label(value, type::body, tone::secondaryInk);
    addRow(title, {label});
    return label;
}

QWidget* FormSection::add(const LayoutItem& content) {
    QBoxLayout* layout = paddedRow({grow(content)});
    // A stretch of factor 0 gets width only once the content can grow no further, and then keeps
    // it at the left.
    layout->addStretch(0);
    QWidget* added = box(layout);
    rows_->addWidget(added);
    return added;
}

Label* FormSection::addNote(Tone tone) {
    auto* note = new Label({}, type::callout, tone);
    note->setContentsMargins(rowPadding);
    // An explicit hide() also holds when the section itself is shown later.
    note->hide();
    rows_->addWidget(note);
    return note;
}

void FormSection::clear() {
    clearLayout(rows_);
}

QScrollArea* formPage(LayoutItems sections) {
    // Takes the height left over, so that a few sections stay together at the top.
    sections.push_back(stretch);
    return scrolled(column(formSpacing, sections, {22, 14, 22, 22}));
}

} // namespace orvane
