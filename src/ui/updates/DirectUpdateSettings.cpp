/*
 * Puts the updater into the settings form and the command list, and shows its questions as alerts.
 * User actions go straight to the updater, and the observers read its state back into the
 * controls.
 */
#include "ui/updates/DirectUpdateSettings.h"

#include "app/updates/DirectUpdater.h"
#include "ui/kit/Kit.h"
#include "ui/settings/SettingsSlots.h"
#include "ui/shell/Workbench.h"

namespace orvane {

DirectUpdateSettings::DirectUpdateSettings(DirectUpdater& updater) : FormSection("软件更新") {
    Label* channel = addValue("更新渠道");
    auto* automatic = new Switch("自动检查更新", [&updater](bool on) { updater.setAutomaticChecks(on); });
    FormRow* automaticRow = addRow("自动检查更新", {automatic});
    auto* check =
        (new Button("检查更新", [&updater] { updater.checkForUpdates(); }))->symbol("arrow.triangle.2.circlepath");
    add(row(0, {stretch, check}, padding(0, 4)));
    // The control pointers are copied because the locals end with the constructor, while the
    // updater is captured by reference and must outlive the section.
    observe(this, {&updater}, [=, &updater] {
        channel->setText(updater.status());
        automatic->setChecked(updater.automaticChecks());
        automatic->setEnabled(updater.available());
        automaticRow->setEnabled(updater.available());
        check->setEnabled(updater.canCheck());
    });
}

namespace {

// The updater's question or message, over the main window.
void presentUpdaterWindows(QWidget* window, SoftwareUpdater& updater) {
    // The key is empty while the updater has no window, and differs when the title or detail does.
    const auto key = [&updater] {
        return updater.window().transform([](const UpdateWindow& shown) { return shown.title + shown.detail; });
    };
    presentFor(window, {&updater}, key, [window, &updater]() -> Sheet* {
        const UpdateWindow& shown = *updater.window();
        std::vector<AlertButton> buttons;
        // A message without a decline text gets the confirm button alone.
        if (shown.decline)
            buttons.push_back({*shown.decline, AlertButton::Role::cancel, [&updater] { updater.answerWindow(false); }});
        // The actions capture the updater and not shown, so they do not depend on that window
        // value still existing when clicked.
        buttons.push_back({shown.confirm, AlertButton::Role::normal, [&updater] { updater.answerWindow(true); }});
        return new Alert(window, shown.title, shown.detail, buttons);
    });
}

} // namespace

void installUpdateViews(Workbench& workbench, DirectUpdater& updater) {
    workbench.settings.sections[SettingsSection::updates] = [&updater] { return new DirectUpdateSettings(updater); };
    workbench.commands.add(
        Command::checkForUpdates, "检查更新…", [&updater] { updater.checkForUpdates(); }, {&updater},
        [&updater] { return updater.canCheck(); });
    // Without a controller there are no windows to present, but the section and the command are
    // still installed.
    if (SoftwareUpdater* controller = updater.controller())
        presentUpdaterWindows(workbench.window, *controller);
}

} // namespace orvane
