#include "ui/library/LibrarySearchField.h"

#include "base/Text.h"
#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"

#include <QApplication>

namespace orvane {

LibrarySearchField::LibrarySearchField(Workbench& workbench, const Action& leave)
    : browser_(workbench.context.browser),
      field_(new TextField("搜索录音与转写", [this](std::string query) { browser_.setQuery(std::move(query)); })),
      clear_(new IconButton(
          "xmark.circle.fill", "清除搜索", [this] { browser_.setQuery({}); }, 22, 12)),
      libraryMenu_(new IconButton("line.3.horizontal.decrease", "筛选、排序与说话人库", {}, 26, 12)) {
    field_->setFrame(false);
    field_->setObjectName("library-search");
    clear_->tone(tone::secondaryInk);
    libraryMenu_->menu([&workbench](QMenu& menu) { workbench.libraryMenu.fill(menu); });
    setFixedHeight(34);
    setLayout(row(0, {new SymbolView("magnifyingglass"), gap(5), grow(field_), clear_, libraryMenu_}, {12, 0, 5, 0}));
    connect(qApp, &QApplication::focusChanged, this, [this](const QWidget* before, const QWidget* now) {
        if (isAncestorOf(before) || isAncestorOf(now))
            update();
    });
    handleKeys(leave);
    observe(this, {&browser_}, [this] { refresh(); });
}

void LibrarySearchField::handleKeys(const Action& leave) {
    for (const auto& [key, step] : {std::pair{Qt::Key_Up, -1}, {Qt::Key_Down, 1}})
        field_->onKey(key, [this, step] {
            const bool searching = !text::isBlank(browser_.query());
            if (searching)
                browser_.moveSearchSelection(step);
            return searching;
        });
    field_->onKey(Qt::Key_Return, [leave] {
        leave();
        return true;
    });
    field_->onKey(Qt::Key_Escape, [this, leave] {
        browser_.setQuery({});
        leave();
        return true;
    });
}

void LibrarySearchField::focus() {
    field_->setFocus();
    field_->selectAll();
}

void LibrarySearchField::refresh() {
    field_->setValue(browser_.query());
    clear_->setVisible(!browser_.query().empty());
    libraryMenu_->tone(browser_.favoritesOnly() || browser_.showDeleted() ? tone::accent : tone::secondaryInk);
    libraryMenu_->tip(fmt::format("筛选与排序 · {}", sortLabel(browser_.recordingSort(), browser_.showDeleted())));
}

void LibrarySearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawCard(painter, rect(), tone::controlFill, fullyRound);
    if (field_->hasFocus())
        drawFocusRing(painter, rect(), fullyRound);
}

} // namespace orvane
