#pragma once

#include "ui/kit/Label.h"
#include "ui/kit/Layouts.h"

// Grouped forms, as the settings pages have them:
//
//     auto* section = new FormSection("录音", "只影响之后的录音。");
//     section->addRow("音源", {picker});
//     formPage({section, other});
namespace orvane {

// A title at the left, with a line of detail under it when there is one, and controls at the right.
class FormRow : public QWidget {
public:
    FormRow(const UiText& title, const LayoutItems& controls, const UiText& detail = {});

    void setTitle(const UiText& title) { title_->setText(title); }
    void setDetail(const UiText& detail) { detail_->showText(detail); }

private:
    Label* title_;
    Label* detail_;
};

// Rows on one panel, with hairlines between those that are shown.
class FormSection : public QWidget {
public:
    explicit FormSection(const UiText& title = {}, const UiText& footer = {});

    // Each gives the row, to show, hide or disable. A control given with grow() takes the free width.
    FormRow* addRow(const UiText& title, const LayoutItems& controls, const UiText& detail = {});
    // A title and a secondary text; it gives the text, to keep it current.
    Label* addValue(const UiText& title, const UiText& value = {});
    // A row of any content, as wide as the section.
    QWidget* add(const LayoutItem& content);
    // A line of text as wide as the section, that is a row only while Label::showText() gives it a text.
    Label* addNote(Tone tone);
    void clear();

    void setTitle(const UiText& title) { title_->showText(title); }
    void setFooter(const UiText& footer) { footer_->showText(footer); }

private:
    Label* title_;
    QBoxLayout* rows_;
    Label* footer_;
};

inline constexpr int formSpacing = 20;

// Sections one below the other, scrolling.
QScrollArea* formPage(LayoutItems sections);

} // namespace orvane
