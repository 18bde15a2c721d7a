/*
 * Fills the context menu of a row, the library menu and the more menu of a recording, and defines
 * the two batch actions that the batch page shares. The install functions register closures, which
 * read the browser and the activity when a menu is filled, so texts, check marks and enabled
 * states are those of that moment. Entries keep ids and flags by value, since a click comes after
 * the filling. Deleting and restoring are only requested here, through RecordingActions.
 */
#include "ui/library/RecordingMenus.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "ui/library/LibraryTexts.h"
#include "ui/library/RenameRecordingSheet.h"
#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

using enum RecordingRequest::Action;

// One entry for one of the three requests, with wording and symbol chosen by the action: erase
// gives 彻底删除… with trash.fill, while whatever is neither trash nor erase reads as restoring.
// Everything but restore is marked destructive.
void addRequest(QMenu& menu, const AppContext& context, RecordingActions& actions, RecordingRequest::Action action,
                Uuid id) {
    addItem(menu, {.text = action == trash   ? "移到最近删除…"
                           : action == erase ? "彻底删除…"
                                             : "恢复录音",
                   .symbol = action == trash   ? "trash"
                             : action == erase ? "trash.fill"
                                               : "arrow.uturn.backward",
                   .action = [&actions, action, id] { actions.requestRecordingAction(action, id); },
                   .enabled = canManageRecordings(context.activity.facts()),
                   .destructive = action != restore});
}

void addRemoval(QMenu& menu, const AppContext& context, RecordingActions& actions, Uuid id) {
    addSection(menu);
    addRequest(menu, context, actions, trash, id);
    addRequest(menu, context, actions, erase, id);
}

// The three collections, of which the current one is checked. Switching is disabled while the
// storage is unavailable or an import runs.
void addCollections(QMenu& menu, const AppContext& context) {
    LibraryBrowser& browser = context.browser;
    const bool enabled = context.activity.facts().storageAvailable && !context.activity.facts().isImporting;
    const auto add = [&](const UiText& text, std::string_view symbol, bool current, Action action) {
        addItem(menu,
                {.text = text, .symbol = symbol, .action = std::move(action), .enabled = enabled, .checked = current});
    };
    const int deleted = browser.deletedCount();
    addSection(menu, "录音库");
    // Checked only when neither of the other two collections is.
    add("全部录音", "waveform", !browser.showDeleted() && !browser.favoritesOnly(),
        [&browser] { browser.showFavorites(false); });
    add("收藏", "star", browser.favoritesOnly(), [&browser] { browser.showFavorites(true); });
    // The count is added only when there is something to count: 3 deleted recordings give 最近删除（3）,
    // none gives plain 最近删除.
    add(deleted == 0 ? "最近删除" : fmt::format("最近删除（{}）", deleted), "trash", browser.showDeleted(),
        [&browser] { browser.setShowDeleted(true); });
}

void addSortOrders(QMenu& menu, LibraryBrowser& browser) {
    addSection(menu, "排序");
    // Goes through the cases of the enum, so a new sort order appears here by itself but needs a
    // label in sortLabel. The label also depends on whether deleted recordings are shown.
    for (const RecordingSort sort : allCases<RecordingSort>())
        addItem(menu, {.text = sortLabel(sort, browser.showDeleted()),
                       .action = [&browser, sort] { browser.setRecordingSort(sort); },
                       .checked = sort == browser.recordingSort()});
}

void installRowMenu(Workbench& workbench, RecordingActions& actions) {
    const AppContext& context = workbench.context;
    workbench.rowMenu.add(RowMenuPart::favorite, [&](QMenu& menu, const LibraryItem& item) {
        const bool isFavorite = item.local.isFavorite;
        // The flag is copied along with the id, so the click does what the entry said even if the
        // favorite state has changed since the menu was filled.
        addItem(menu, {.text = isFavorite ? "取消收藏" : "收藏",
                       .symbol = isFavorite ? "star.slash" : "star",
                       .action = [&actions, isFavorite, id = item.id()] { actions.setFavorite(!isFavorite, {id}); },
                       .enabled = canManageRecordings(context.activity.facts())});
    });
    workbench.rowMenu.add(RowMenuPart::rename, [&](QMenu& menu, const LibraryItem& item) {
        // Selects the recording before the sheet opens. Id and title are copied because the item
        // is only lent for the filling of the menu.
        const Action rename = [&, id = item.id(), title = item.recording.title] {
            context.browser.select(id);
            (new RenameRecordingSheet(workbench.window, context, actions, id, title))->present();
        };
        const ActivityFacts& facts = context.activity.facts();
        // A narrower test than that of the other entries: just a running change or an import
        // disables renaming here.
        addItem(menu, {"重命名…", "pencil", rename, !facts.isMutating && !facts.isImporting});
    });
    workbench.rowMenu.add(RowMenuPart::removal,
                          [&](QMenu& menu, const LibraryItem& item) { addRemoval(menu, context, actions, item.id()); });
}

} // namespace

// Always exactly two entries, in a fixed order, because the batch page addresses them by the
// indexes 0 and 1.
std::array<MenuItem, 2> batchItems(const AppContext& context, RecordingActions& actions) {
    const LibraryBrowser& browser = context.browser;
    const bool enabled = canManageRecordings(context.activity.facts());
    const auto request = [&actions](RecordingRequest::Action action) -> Action {
        return [&actions, action] { actions.requestSelectedAction(action); };
    };
    if (browser.showDeleted())
        return {{{"恢复所选…", "arrow.uturn.backward", request(restore), enabled},
                 {"彻底删除所选…", "trash.fill", request(erase), enabled, true}}};
    // Rows outside the batch pass the test, so only selected ones can fail it. With A a favorite
    // and B not, both selected, the result is false and the entry marks both as favorites; with
    // two favorites it is true and the entry removes the mark from both. Selected ids that are not
    // among the browser's items are not looked at.
    const bool allFavorites = std::ranges::all_of(browser.items(), [&](const LibraryItemPtr& item) {
        return item->local.isFavorite || !browser.batchIDs().contains(item->id());
    });
    // The direction is fixed when the entry is made, but the ids are read at the click.
    return {{{allFavorites ? "取消收藏" : "收藏所选", allFavorites ? "star.slash" : "star",
              [&actions, &browser, allFavorites] { actions.setFavorite(!allFavorites, browser.batchIDs()); }, enabled},
             {"移到最近删除…", "trash", request(trash), enabled, true}}};
}

void fillRowMenu(QMenu& menu, const Workbench& workbench, RecordingActions& actions, const LibraryItem& item) {
    const AppContext& context = workbench.context;
    // During a capture the menu gets no entries at all.
    if (captureActive(context.activity.facts()))
        return;
    // Tested first: a row that belongs to the batch stands for the whole batch, also among deleted
    // recordings. A row outside it is handled alone, even while others are selected.
    if (context.browser.batchIDs().contains(item.id())) {
        for (const MenuItem& entry : batchItems(context, actions))
            addItem(menu, entry);
    } else if (context.browser.showDeleted()) {
        // Deleted recordings bypass the registered parts, so favorite, rename and whatever else is
        // registered there do not appear for them.
        addRequest(menu, context, actions, restore, item.id());
        addSection(menu);
        addRequest(menu, context, actions, erase, item.id());
    } else {
        workbench.rowMenu.fill(menu, item);
    }
}

void installLibraryMenus(Workbench& workbench, RecordingActions& actions) {
    const AppContext& context = workbench.context;
    installRowMenu(workbench, actions);
    workbench.libraryMenu.add(LibraryMenuPart::collections, [&](QMenu& menu) { addCollections(menu, context); });
    workbench.libraryMenu.add(LibraryMenuPart::sort, [&](QMenu& menu) { addSortOrders(menu, context.browser); });
    workbench.moreMenu.add(MoreMenuPart::facts, [](QMenu& menu, RecordingDetail& detail) {
        addNote(menu, RecordingDate::menuText(detail.item()->recording.createdAt));
        addNote(menu, audioSourceText(*detail.item()));
    });
    workbench.moreMenu.add(MoreMenuPart::removal, [&](QMenu& menu, RecordingDetail& detail) {
        addRemoval(menu, context, actions, detail.id());
    });
}

} // namespace orvane
