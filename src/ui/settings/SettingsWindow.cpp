/*
 * Shows one settings page at a time, with the controller deciding which page that is and whether
 * it may be left. present() and the controller's changes both end in refresh(), which passes on a
 * waiting page request and has showPage() replace the body when the controller's page differs from
 * the one on show. shownPage_ also marks the window as open: present() sets it and an accepted
 * close clears it. installSettingsWindow() gives the workbench two ways in, which share a single
 * window made at the first request and kept after closing.
 */
#include "ui/settings/SettingsWindow.h"

#include "ui/kit/Kit.h"
#include "ui/kit/ReadingOrder.h"
#include "ui/providers/ModelEditorView.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/shell/Workbench.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace orvane {
namespace {

constexpr QSize preferredSize{840, 620};
constexpr QSize smallestSize{600, 520};

// Makes the window when it is first wanted, which is after every feature has filled its places.
class SettingsWindowOwner : public QObject {
public:
    // As a child of the main window this object, and the settings window it holds, are destroyed
    // with it. The workbench is kept by reference and must live as long.
    SettingsWindowOwner(const Workbench& workbench, const ProviderEditing& editing)
        : QObject(workbench.window), workbench_(workbench), editing_(editing) {}

    void present(std::optional<SettingsPage> page) {
        if (!window_) {
            window_.emplace(workbench_.settings, editing_, workbench_.context.preferences);
            takeCommandsOfEveryWindow(*window_, *workbench_.window);
        }
        window_->present(page);
    }

private:
    const Workbench& workbench_;
    const ProviderEditing editing_;
    std::optional<SettingsWindow> window_;
};

} // namespace

// places is kept by reference and read again for each page, so it must outlive the window.
SettingsWindow::SettingsWindow(const SettingsSlots& places, const ProviderEditing& editing,
                               const Preferences& preferences)
    : places_(places),
      editing_(editing),
      settings_(editing.settings),
      preferences_(preferences),
      title_(new Label({}, type::pageTitle)) {
    setWindowTitle("设置");
    setMinimumSize(smallestSize);
    resize(preferredSize);
    pane_ = column(0, {row(0, {title_}, {22, 20, 22, 4})});
    sidebar_ = new SettingsSidebar(settings_, offeredPages(places));
    setLayout(row(0, {sidebar_, divider(Qt::Vertical), grow(pane_)}));
    setFocus(); // Qt would pick the first control.

    settings_.onChange(this, [this] { refresh(); });
    connect(&settings_, &ProviderSettingsController::closeApproved, this, &QWidget::close);
    presentWhile(
        this, {&settings_}, [this] { return settings_.promptPresented(); }, [this] { return unsavedChangesPrompt(); });
}

void SettingsWindow::present(std::optional<SettingsPage> page) {
    // Must be read before shownPage_ is filled below, since it tells an opening from a second call
    // on an open window. Only an opening reloads the settings and moves the focus to the sidebar.
    const bool wasOpen = shownPage_.has_value();
    // A call without a page also drops a request that was still waiting.
    wantedPage_ = page;
    shownPage_ = shownPage_.value_or(settings_.page());
    refresh();
    if (!wasOpen)
        settings_.reload();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // A window that opens starts where the reader learns where it is: on the page that it shows.
    if (!wasOpen)
        sidebar_->focusCurrent();
}

void SettingsWindow::refresh() {
    if (!shownPage_)
        return;
    // While the providers are busy the page stays in wantedPage_, and a later change of the
    // controller brings it back here. The exchange empties it before request() runs, so a refresh
    // caused by the request does not ask twice.
    if (wantedPage_ && !settings_.providers().isBusy())
        settings_.request(SettingsIntent::page(*std::exchange(wantedPage_, std::nullopt)));
    // A refused or pending request leaves page() as it was, so the body and the edits in it stay.
    // A missing body forces a build even when the page is unchanged, as after reopening.
    if (!body_ || shownPage_ != settings_.page())
        showPage(settings_.page());
}

void SettingsWindow::showPage(std::optional<SettingsPage> page) {
    shownPage_ = page;
    if (body_) {
        // The focus leaves the old body before it is hidden. Deletion waits for the event loop,
        // because the page change may come from a control inside that body.
        releaseFocus(body_);
        body_->hide();
        std::exchange(body_, nullptr)->deleteLater();
    }
    editing_.models.reset();
    if (!page)
        return;
    title_->setText(rawValue(*page));
    const auto purpose = purposeOf(*page);
    // A page with a purpose gets the model editor, any other the form made of its sections.
    body_ = purpose ? new ModelEditorView(*purpose, editing_, places_)
                    : settingsForm(*page, places_, settings_, preferences_);
    pane_->addWidget(body_, 1);
}

Sheet* SettingsWindow::unsavedChangesPrompt() {
    using Role = AlertButton::Role;
    const auto answer = [this](DraftDecision decision) { return [this, decision] { settings_.resolve(decision); }; };
    present(); // A quit may ask while the window is minimised or covered.
    return new Alert(this, "保留未保存的修改？", {},
                     {{"保存", Role::normal, answer(DraftDecision::save), !settings_.draftIssue()},
                      {"不保存", Role::destructive, answer(DraftDecision::discard)},
                      {"取消", Role::cancel, answer(DraftDecision::cancel)}});
}

bool SettingsWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate)
        Q_EMIT settings_.visibilityReset();
    return QWidget::event(event);
}

bool SettingsWindow::focusNextPrevChild(bool next) {
    return moveFocusInReadingOrder(*this, next);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // A refused request keeps the window open. When the controller later emits closeApproved,
    // close() comes through here again.
    event->setAccepted(settings_.request(SettingsIntent::close()));
    if (event->isAccepted())
        showPage(std::nullopt);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

void installSettingsWindow(Workbench& workbench, const ProviderEditing& editing) {
    auto* owner = new SettingsWindowOwner(workbench, editing);
    workbench.openSettings = [owner] { owner->present(std::nullopt); };
    workbench.openSettingsAt = [owner](SettingsPage page) { owner->present(page); };
    workbench.commands.add(Command::settings, "设置…", workbench.openSettings);
}

} // namespace orvane
