/*
 * Registers builders for the appearance and library sections and keeps the theme in step with the
 * stored appearance. The builders run later, when a page is put together, and hold references to
 * the workbench's objects and the capture flow, which must therefore outlive them. A chosen
 * appearance goes to the preferences first, and their observers then update the control and the
 * theme.
 */
#include "app/Activity.h"
#include "app/Preferences.h"
#include "app/capture/CaptureFlow.h"
#include "app/capture/CaptureTexts.h"
#include "ui/kit/Kit.h"
#include "ui/settings/SettingsSections.h"
#include "ui/shell/Workbench.h"

namespace orvane {
namespace {

std::optional<ColorScheme> schemeOf(AppAppearance appearance) {
    // An empty result sets no scheme of its own and so leaves the choice to the system.
    if (appearance == AppAppearance::system)
        return std::nullopt;
    return appearance == AppAppearance::dark ? ColorScheme::dark : ColorScheme::light;
}

QWidget* appearanceSection(Preferences& preferences) {
    // The control's index is cast to the enum and back, so the titles must stand in the order of
    // the enum values, counted from zero.
    constexpr auto titles = rawValues(AppAppearance());
    auto* choice = new SegmentedControl("外观", {titles.begin(), titles.end()},
                                        [&preferences](int index) { preferences.setAppearance(AppAppearance(index)); });
    auto* section = new FormSection;
    section->addRow("外观", {choice});
    observe(section, {&preferences}, [choice, &preferences] { choice->setCurrent(int(preferences.appearance())); });
    return section;
}

QWidget* librarySection(const Activity& activity, const CaptureController& capture) {
    auto* section = new FormSection("资料库");
    Label* storage = section->addValue("存储");
    Label* importing = section->addValue("音频导入");
    Label* recording = section->addValue("录音");
    // Both objects are named as reference captures because a plain [=] would copy what the
    // references stand for.
    observe(section, {&activity, &capture}, [=, &activity, &capture] {
        const auto whenOpen = [&](const char* text) {
            return activity.facts().storageAvailable ? text : "资料库未就绪";
        };
        storage->setText(whenOpen("本机保存已启用"));
        importing->setText(whenOpen("可用"));
        // A busy capture shows its own status, even if the storage is not available.
        recording->setText(capture.isBusy() ? statusLabel(capture.snapshot().status) : whenOpen("可用"));
    });
    return section;
}

} // namespace

void installGeneralSettings(Workbench& workbench, const CaptureFlow& capture) {
    Preferences& preferences = workbench.context.preferences;
    auto& sections = workbench.settings.sections;
    sections[SettingsSection::appearance] = [&preferences] { return appearanceSection(preferences); };
    sections[SettingsSection::library] = [&] {
        return librarySection(workbench.context.activity, capture.controller());
    };
    // The observer belongs to the window and not to the section, which does not exist until its
    // page is built.
    observe(workbench.window, {&preferences},
            [&preferences] { theme().overrideScheme(schemeOf(preferences.appearance())); });
}

} // namespace orvane
