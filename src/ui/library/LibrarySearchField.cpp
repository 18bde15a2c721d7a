/*
 * Ties the search field to the browser in both directions: typing sets the browser's query, and
 * refresh writes that query and the state of the collection back to the controls. The keys let the
 * user step through the results or leave without the mouse.
 */
#include "ui/library/LibrarySearchField.h"

#include "base/Text.h"
#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"

namespace orvane {

LibrarySearchField::LibrarySearchField(Workbench& workbench, const Action& leave)
    : SearchField("搜索录音与转写", [this](std::string query) { browser_.setQuery(std::move(query)); }),
      browser_(workbench.context.browser),
      libraryMenu_(new IconButton("line.3.horizontal.decrease", "筛选、排序与说话人库", {}, 26, 12)) {
    field().setObjectName("library-search");
    libraryMenu_->menu([&workbench](QMenu& menu) { workbench.libraryMenu.fill(menu); });
    addTrailing(libraryMenu_);
    handleKeys(leave);
    observe(this, {&browser_}, [this] { refresh(); });
}

void LibrarySearchField::handleKeys(const Action& leave) {
    for (const auto& [key, step] : {std::pair{Qt::Key_Up, -1}, {Qt::Key_Down, 1}})
        field().onKey(key, [this, step] {
            // With a blank query nothing is moved, and the handler returns false.
            const bool searching = !text::isBlank(browser_.query());
            if (searching)
                browser_.moveSearchSelection(step);
            return searching;
        });
    field().onKey(Qt::Key_Return, [leave] {
        leave();
        return true;
    });
    field().onKey(Qt::Key_Escape, [this, leave] {
        // The query is cleared before leaving, so that leave finds the browser with the search
        // ended when it decides where the focus goes.
        browser_.setQuery({});
        leave();
        return true;
    });
}

void LibrarySearchField::refresh() {
    setValue(browser_.query());
    libraryMenu_->tone(browser_.favoritesOnly() || browser_.showDeleted() ? tone::accent : tone::secondaryInk);
    libraryMenu_->tip(fmt::format("筛选与排序 · {}", sortLabel(browser_.recordingSort(), browser_.showDeleted())));
}

} // namespace orvane
