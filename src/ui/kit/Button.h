#pragma once

#include "ui/kit/Widgets.h"
#include "ui/kit/WorkbenchPalette.h"

#include <QPushButton>

namespace orvane {

// A button with a text, a symbol or both. It keeps its natural size, and a click does not take the focus.
class Button : public QPushButton {
public:
    enum class Role {
        normal,
        prominent,
        destructive,
        link, // This and the following have no border.
        destructiveLink,
        plain,
    };

    Button(const UiText& text, Action action);
    Button(const UiText& text, Role role, Action action = {});

    // The options return the button, so they chain.
    Button* symbol(std::string_view name);
    Button* tone(Tone tone);
    Button* textStyle(TextStyle style);
    Button* tip(const UiText& text);
    // A click opens a menu that `fill` builds anew each time. With `indicator`, a chevron follows the text.
    Button* menu(std::function<void(QMenu&)> fill, bool indicator = false);

    void setText(const UiText& text);
    void setRole(Role role);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    double wash() const;
    const std::string& symbolName() const { return symbol_; }
    QColor foreground() const;

private:
    bool isBordered() const { return role_ < Role::link; }
    int contentWidth() const;

    Role role_;
    QString text_;
    std::string symbol_;
    std::optional<Tone> tone_;
    bool indicator_ = false;
};

// A symbol on a round wash. `name` is its tooltip and its accessible name.
class IconButton : public Button {
public:
    IconButton(std::string_view symbol, const UiText& name, Action action = {}, int size = 30, double symbolSize = 15);

    void setName(const UiText& name);
    // A disc behind the symbol.
    IconButton* filled(Tone fill, Tone stroke = tone::clear);

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    double symbolSize_;
    Tone fill_;
    Tone stroke_;
};

} // namespace orvane
