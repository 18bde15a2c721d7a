#pragma once

#include "ui/kit/Layouts.h"
#include "ui/kit/Painting.h"

#include <QWidget>

namespace orvane {

// A flat rounded area with a hairline. `content` brings its own padding and may be set later.
class Panel : public QWidget {
public:
    explicit Panel(QLayout* content = nullptr, Tone fill = tone::panel, double radius = 10,
                   Tone stroke = tone::subtleSeparator);

    void setFill(Tone fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone fill_;
    Tone stroke_;
    double radius_;
};

// A raised panel. Its shadow falls on its parent, so leave some 10 of the parent around it.
class Card : public Panel {
public:
    explicit Card(QLayout* content = nullptr, Tone fill = tone::tile);
};

// The shadow of a card, for a widget that draws itself with drawCard().
void addCardShadow(QWidget* card);

// The frame of an inline notice around a row: `new StatusBanner({grow(text), button})`. Its buttons are links.
class StatusBanner : public Panel {
public:
    explicit StatusBanner(const LayoutItems& items = {}, int spacing = 10);

    void add(const LayoutItem& item);
};

// The gradient behind a window's sidebar.
class SidebarSurface : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override;
};

// A hairline across a column, or with Qt::Vertical across a row.
QWidget* divider(Qt::Orientation orientation = Qt::Horizontal);

} // namespace orvane
