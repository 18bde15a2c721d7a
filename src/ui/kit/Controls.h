#pragma once

#include "ui/kit/Widgets.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVariantAnimation>

#include <map>

// Controls that edit a value. Each reports only what the user does, so a refresh() may set it freely.
// `name` is the accessible name.
namespace orvane {

class Switch : public QAbstractButton {
public:
    Switch(const UiText& name, std::function<void(bool)> onToggle);

    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation slide_;
};

QCheckBox* checkBox(const UiText& text, std::function<void(bool)> onToggle);

// A capsule of equally wide segments, one of them current.
class SegmentedControl : public QWidget {
public:
    // A pick makes its segment current and then calls `onPick`.
    SegmentedControl(const UiText& name, const std::vector<UiText>& titles, std::function<void(int)> onPick);

    int current() const { return current_; }
    void setCurrent(int index);
    // To retitle or disable one.
    QAbstractButton* segment(int index) const { return segments_.at(std::size_t(index)); }
    // The larger size of a window's tabs.
    SegmentedControl* large();
    // Each segment only as wide as its title, for titles of very different lengths.
    SegmentedControl* compact();
    // A symbol before each title.
    SegmentedControl* symbols(const std::vector<std::string_view>& names);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QAbstractButton*> segments_;
    int current_ = 0;
    QVariantAnimation slide_;
};

// A choice from a drop-down list. It ignores the wheel, which would change it while a page scrolls by, and the keys
// that move through the options open the list, as Alt+Down does: nothing is chosen until an option is. So does what
// is typed on it, which then finds its option in the open list.
class Picker : public QComboBox {
public:
    Picker(const UiText& name, const std::vector<UiText>& options, std::function<void(int)> onPick);

    // Leaves an open list alone when the options are the same.
    void setOptions(const std::vector<UiText>& options);
    void setOptionEnabled(int index, bool enabled);
    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    static bool isTyped(const QString& text);
    void searchOpenList(const QString& text);
};

class TextField : public QLineEdit {
public:
    // The placeholder is also the accessible name.
    explicit TextField(const UiText& placeholder, std::function<void(std::string)> onEdit = {});

    std::string value() const { return text().toStdString(); }
    // Shows `text`. The cursor, the undo history and a composition in progress stay when it is already shown.
    void setValue(const UiText& text);
    // Like setValue(), but never while the user is in the field: for state that follows the typing late.
    void setValueUnlessEditing(const UiText& text);
    // Calls `handler` for `key` (Return stands for Enter too) while the input method is not composing.
    // When it returns false, the key goes its usual way.
    void onKey(Qt::Key key, Condition handler);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    std::map<int, Condition> keyHandlers_;
    bool composing_ = false;
};

// A field for one line of text that may be long, such as an address: the text wraps, and the field grows with it up
// to `maximumLines` lines and scrolls beyond. No line break goes into it: Return is left to the window, and a pasted
// line break becomes a space.
class WrappingTextField : public QPlainTextEdit {
public:
    // The placeholder is also the accessible name.
    explicit WrappingTextField(const UiText& placeholder, std::function<void(std::string)> onEdit = {},
                               int maximumLines = 4);

    std::string value() const { return toPlainText().toStdString(); }
    // Shows `text`. The cursor and the undo history stay when it is already shown.
    void setValue(const UiText& text);
    // Scrolls back to the start of the text, unless the user is in the field.
    void showStartUnlessEditing();

    // As wide as a one-line field, and as high as the lines of the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int lineCount() const;
    int textHeight(int lines) const;
    void fitHeight();

    const int maximumLines_;
    bool settingValue_ = false;
};

class IconButton;

// The capsule of a search: a magnifier, the query, a button that clears it, and room for controls at its end.
class SearchField : public QWidget {
public:
    // `onEdit` hears what the user types, and the empty query when they clear it.
    SearchField(const UiText& placeholder, std::function<void(std::string)> onEdit);

    TextField& field() const { return *field_; }
    void setValue(const UiText& text);
    // Puts `widget` after the clear button.
    void addTrailing(QWidget* widget);
    void focus();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void clear();
    void showClear();

    std::function<void(std::string)> onEdit_;
    TextField* field_;
    IconButton* clear_;
    QBoxLayout* layout_;
};

} // namespace orvane
