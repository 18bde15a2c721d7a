#pragma once

#include "ui/kit/Menus.h"

#include <QBoxLayout>

#include <map>

// Places in a frame that features fill. Each is ordered by an enumeration, whatever the order of the calls.
namespace orvane {

// A row or a column that takes no room, not even its margins, while nothing in it is shown.
class OrderedBox : public QWidget {
public:
    OrderedBox(Qt::Orientation orientation, int spacing, QMargins margins = {});

protected:
    void insert(int rank, QWidget* widget, int stretchFactor = 0);
    bool event(QEvent* event) override;

private:
    void applyMargins();

    QBoxLayout* items_;
    std::vector<int> ranks_;
    QMargins margins_;
};

template <class Place>
class WidgetSlot : public OrderedBox {
public:
    using OrderedBox::OrderedBox;

    // Takes ownership. The widget shows and hides itself.
    void add(Place place, QWidget* widget) { insert(static_cast<int>(place), widget); }
    // Shows it while `shown` holds.
    void add(Place place, QWidget* widget, const Sources& sources, Condition shown) {
        add(place, widget);
        observe(widget, sources, [widget, shown = std::move(shown)] { setShownKeepingFocus(widget, shown()); });
    }
};

// Shows one of its pages: the first whose condition holds.
template <class Place>
class PageSlot : public OrderedBox {
public:
    PageSlot() : OrderedBox(Qt::Vertical, 0) {}

    void add(Place place, QWidget* page, const Sources& sources, Condition wanted) {
        insert(static_cast<int>(place), page, 1);
        pages_[place] = {page, std::move(wanted)};
        observe(this, sources, [this] { showCurrent(); });
    }

    std::optional<Place> current() const {
        for (const auto& [place, page] : pages_)
            if (page.wanted())
                return place;
        return std::nullopt;
    }

private:
    struct Page {
        QWidget* widget;
        Condition wanted;
    };

    // The page that comes is shown before the others go, so that a focus in the page that goes moves to it rather
    // than to whatever control of the window Qt would pick.
    void showCurrent() {
        const auto shown = current();
        std::vector<QWidget*> widgets;
        for (const auto& [place, page] : pages_)
            widgets.push_back(page.widget);
        showOnlyKeepingFocus(widgets, shown ? pages_.at(*shown).widget : nullptr);
    }

    std::map<Place, Page> pages_;
};

// The parts of a menu that is built anew each time it opens.
template <class Place, class... Subject>
class MenuSlot {
public:
    using Part = std::function<void(QMenu&, Subject...)>;

    void add(Place place, Part part) { parts_.emplace(place, std::move(part)); }
    void fill(QMenu& menu, Subject... subject) const {
        for (const auto& [place, part] : parts_)
            part(menu, subject...);
    }

private:
    std::multimap<Place, Part> parts_;
};

} // namespace orvane
