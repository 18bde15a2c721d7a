/*
 * Registers the library's pages, trash bar, undo banner and detail header with the workbench, each
 * beside the objects whose changes refresh it. State comes in from the browser, the activity and
 * the actions. Clicks go back out as calls on RecordingActions, whose pending prompt then returns
 * here as a confirmation dialog. The closures refer to the context and the actions without owning
 * them, so both must outlive the widgets built here.
 */
#include "ui/library/LibraryViews.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "base/Job.h"
#include "base/Text.h"
#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"
#include "ui/library/RecordingHeader.h"
#include "ui/library/RecordingMenus.h"

namespace orvane {
namespace {

// Offers to undo the latest move to recently deleted, for ten seconds of being shown.
class TrashUndoBanner : public StatusBanner {
public:
    TrashUndoBanner(const AppContext& context, RecordingActions& actions)
        : context_(context),
          actions_(actions),
          text_(new Label({}, type::banner)),
          undo_(new Button("撤销", Button::Role::link, [this] { actions_.undoTrash(); })) {
        add(grow(text_));
        add(undo_);
        add(new IconButton("xmark", "关闭", [this] { actions_.dismissLastTrash(); }, 24, 10));
        observe(this, {&actions, &context.activity}, [this] { refresh(); });
    }
    // Without this, a countdown that is still running would dismiss the latest move after its
    // banner has gone.
    ~TrashUndoBanner() override { expiry_.cancel(); }

private:
    // Takes the actions rather than the banner, so the waiting coroutine never touches a widget.
    // The check after the sleep keeps a job cancelled in the meantime from dismissing a newer
    // move.
    static Task<> expire(RecordingActions& actions) {
        co_await sleepFor(10s);
        co_await checkCancelled();
        actions.dismissLastTrash();
    }

    // Runs on every change of the actions or the activity, most of which have nothing to do with a
    // new move, so it must not restart the countdown needlessly.
    void refresh() {
        const ActivityFacts& facts = context_.activity.facts();
        const auto& moved = actions_.lastTrash();
        const bool shown = !moved.empty() && !facts.showDeleted && !captureActive(facts);
        setShown(this, shown);
        text_->setText(fmt::format("已将 {} 条录音移到最近删除", moved.size()));
        undo_->setEnabled(canManageRecordings(facts));
        // The deletion time of the first moved recording stands for the whole move, and nothing
        // stands for a hidden banner. If a move of 10:00:00 is shown and only the activity
        // changes, both values are equal and the countdown goes on. A move of 10:00:04 differs, so
        // the old job is cancelled and ten new seconds start. Hiding resets the value, so a banner
        // that comes back gets its full time again.
        const auto movedAt = shown ? moved.front().deletedAt : std::nullopt;
        if (std::exchange(shownFor_, movedAt) == movedAt)
            return;
        expiry_.cancel();
        if (shown)
            expiry_ = spawnLogged(context_.executor, expire(actions_));
    }

    const AppContext& context_;
    RecordingActions& actions_;
    Label* text_;
    Button* undo_;
    // The move that the running countdown belongs to; empty while the banner is hidden.
    std::optional<Date> shownFor_;
    Job<> expiry_;
};

// The page for several selected recordings. Its two buttons start blank and take symbol, text,
// role and state from batchItems, which the row menu uses as well, so both places offer the same
// things.
QWidget* makeBatchPage(const AppContext& context, RecordingActions& actions) {
    auto* count = (new Label({}, {17, QFont::DemiBold}))->centered();
    auto* buttons = row(12);
    for (const std::size_t index : {0u, 1u}) {
        // The click asks batchItems anew instead of keeping an item, so it acts on the state at
        // that moment. The index is copied because the loop variable is gone by then.
        auto* button = new Button({}, [&, index] { batchItems(context, actions)[index].action(); });
        buttons->addWidget(button);
        observe(button, {&context.browser, &context.activity}, [&, button, index] {
            const MenuItem item = batchItems(context, actions)[index];
            button->symbol(item.symbol)->setText(item.text);
            button->setRole(item.destructive ? Button::Role::destructive : Button::Role::normal);
            setEnabledKeepingFocus(button, item.enabled);
        });
    }
    observe(count, {&context.browser},
            [&, count] { count->setText(fmt::format("已选择 {} 条录音", context.browser.batchIDs().size())); });
    return box(column(18, {stretch, centered(new SymbolView("checkmark.circle", 30, tone::accent)), count,
                           centered(buttons), stretch}));
}

// Adds the pages that can stand in the detail pane without an open recording. Their conditions do
// not exclude each other: placeholder and welcome both ask for no selected item and can hold at
// once, so the choice between them is left to the page stack.
void addPages(Workbench& workbench, RecordingActions& actions) {
    const LibraryBrowser& browser = workbench.context.browser;
    const Activity& activity = workbench.context.activity;
    QWidget* erasing =
        box(column(12, {stretch, centered(new Spinner(28)),
                        (new Label("正在彻底删除录音…", type::body, tone::secondaryInk))->centered(), stretch}));
    workbench.pages->add(DetailPage::erasing, erasing, {&actions}, [&actions] { return actions.erasingRecordings(); });
    workbench.pages->add(DetailPage::batch, makeBatchPage(workbench.context, actions), {&browser},
                         [&browser] { return !browser.batchIDs().empty(); });

    auto* placeholder = new EmptyDetail({}, {});
    workbench.pages->add(DetailPage::placeholder, placeholder, {&browser},
                         [&browser] { return !browser.selectedItem() && detailPlaceholder(browser); });
    // Old content stays when there is none to set, which does no harm because the page's own
    // condition fails in that case.
    observe(placeholder, {&browser}, [placeholder, &browser] {
        if (const auto content = detailPlaceholder(browser))
            placeholder->setContent(content->symbol, content->title);
    });

    // Until the list is read, nobody knows that the library is empty.
    workbench.pages->add(
        DetailPage::welcome, box(column(0, {stretch, centered(workbench.welcomeTiles), stretch, gap(52)})),
        {&browser, &activity}, [&] { return !browser.selectedItem() && !activity.facts().libraryOpening; });
}

void addTrashBar(Workbench& workbench, RecordingActions& actions) {
    const LibraryBrowser& browser = workbench.context.browser;
    const Activity& activity = workbench.context.activity;
    auto* buttons = row(8,
                        {new Button("全部恢复", Button::Role::link,
                                    [&actions] { actions.requestTrashBatch(RecordingRequest::Action::restore); }),
                         stretch,
                         new Button("全部删除…", Button::Role::destructiveLink,
                                    [&actions] { actions.requestTrashBatch(RecordingRequest::Action::erase); })},
                        padding(10, 0));
    buttons->addStrut(46);
    auto* bar = new Card(buttons, tone::accentWash);
    // Shown only in a list of deleted recordings that has items, with no capture active, no batch
    // and no search. A query of nothing but spaces counts as no search.
    workbench.sidebarFooter->add(SidebarFooter::trashBar, bar, {&browser, &activity}, [&] {
        return browser.showDeleted() && !captureActive(activity.facts()) && !browser.items().empty() &&
               text::isBlank(browser.query()) && browser.batchIDs().empty();
    });
    // Kept apart from the visibility: an activity that forbids managing the trash greys the bar
    // out and leaves it in place.
    observe(bar, {&activity}, [bar, &activity] { bar->setEnabled(canManageAllTrash(activity.facts())); });
}

void presentConfirmations(QWidget* window, RecordingActions& actions) {
    // The message of the pending prompt, or nothing while none is pending; this tells presentFor
    // whether there is something to ask.
    const auto wording = [&actions] {
        return actions.recordingPrompt().transform(
            [](const auto& request) { return confirmationFor(request).message; });
    };
    presentFor(window, {&actions}, wording, [window, &actions] {
        // Dereferenced without a test, so this builder may only run while a prompt is pending,
        // that is, while the wording above has a value.
        const RecordingRequest& request = *actions.recordingPrompt();
        const Confirmation texts = confirmationFor(request);
        // Restoring is the one answer with a normal button; moving to the trash and erasing both
        // get the destructive one.
        const bool restores = request.action == RecordingRequest::Action::restore;
        return new Alert(window, texts.question, texts.message,
                         {{"取消", AlertButton::Role::cancel, [&actions] { actions.answerPrompt(false); }},
                          {texts.confirmLabel, restores ? AlertButton::Role::normal : AlertButton::Role::destructive,
                           [&actions] { actions.answerPrompt(true); }}});
    });
}

} // namespace

void installLibraryViews(Workbench& workbench, RecordingActions& actions) {
    const AppContext& context = workbench.context;
    addPages(workbench, actions);
    addTrashBar(workbench, actions);
    workbench.banners->add(WindowBanner::trashUndo, new TrashUndoBanner(context, actions));
    // The closure is stored and run later for a detail, so it may only refer to things that
    // outlive this function, as the context and the actions do.
    workbench.detailParts.emplace_back([&](RecordingDetail& detail) { addRecordingHeader(detail, context, actions); });
    installLibraryMenus(workbench, actions);
    presentConfirmations(workbench.window, actions);
}

} // namespace orvane
