/*
 * Puts a settings page together from the section builders registered in the slots. pageOf assigns
 * each section to a page, and both offeredPages and settingsForm rely on it, so a page that is
 * offered for its sections also finds them. The models page is split into two sides behind a
 * switch. A notice bar is placed below the scrolling form and stays outside of it.
 */
#include "ui/settings/SettingsForm.h"

#include "app/Preferences.h"
#include "ui/kit/Kit.h"
#include "ui/providers/NoticeBar.h"

namespace orvane {
namespace {

using enum SettingsSection;

// Each page owns a run of the section enum that starts at the entry given here. upper_bound finds
// the start of the following run, and one step back is the owner. A section between appearance and
// recordingDefaults finds recordingDefaults and so belongs to general. No section may sort before
// appearance, since there would be nothing to step back to.
SettingsPage pageOf(SettingsSection section) {
    static const std::map<SettingsSection, SettingsPage> firstSections{
        {appearance, SettingsPage::general},      {recordingDefaults, SettingsPage::recording},
        {speakerSeparation, SettingsPage::local}, {speechModels, SettingsPage::models},
        {permissions, SettingsPage::privacy},     {agentSharing, SettingsPage::agent}};
    return std::prev(firstSections.upper_bound(section))->second;
}

LayoutItems buildSections(const SettingsSlots& places, const std::function<bool(SettingsSection)>& wanted) {
    // A builder makes new widgets on each call, so it is run for the wanted sections alone.
    LayoutItems built;
    for (const auto& [section, build] : places.sections)
        if (wanted(section))
            built.emplace_back(build());
    return built;
}

LayoutItems modelSections(const SettingsSlots& places, ProviderSettingsController& settings) {
    const auto speech = buildSections(places, [](auto section) { return section == speechModels; });
    const auto speakers =
        buildSections(places, [](auto section) { return isOneOf(section, enhancedSpeakerModel, speakerModel); });
    // A switch needs two sides. With one side empty the other is returned as it is, and with both
    // empty the result is empty too.
    if (speech.empty() || speakers.empty())
        return speech.empty() ? speakers : speech;

    auto* kind = new SegmentedControl("模型类型", {"语音转写", "说话人"},
                                      [&settings](int index) { settings.setModelLibrarySpeakers(index == 1); });
    auto* choice = new FormSection;
    choice->addRow("模型类型", {kind});
    QWidget* speechSide = box(column(formSpacing, speech));
    QWidget* speakerSide = box(column(formSpacing, speakers));
    observe(kind, {&settings}, [=, &settings] {
        // The flag doubles as the index: false is 0 for speech, true is 1 for speakers.
        kind->setCurrent(settings.modelLibrarySpeakers());
        setShown(speechSide, !settings.modelLibrarySpeakers());
        setShown(speakerSide, settings.modelLibrarySpeakers());
    });
    return {choice, speechSide, speakerSide};
}

} // namespace

std::vector<SettingsPage> offeredPages(const SettingsSlots& places) {
    std::vector<SettingsPage> pages;
    std::ranges::copy_if(allCases<SettingsPage>(), std::back_inserter(pages), [&](SettingsPage page) {
        // A page with a provider purpose is offered even if no section is registered for it.
        return purposeOf(page) ||
               std::ranges::any_of(places.sections, [page](const auto& entry) { return pageOf(entry.first) == page; });
    });
    return pages;
}

QWidget* settingsForm(SettingsPage page, const SettingsSlots& places, ProviderSettingsController& settings,
                      const Preferences& preferences) {
    QScrollArea* form = formPage(page == SettingsPage::models
                                     ? modelSections(places, settings)
                                     : buildSections(places, [page](auto section) { return pageOf(section) == page; }));
    auto* footer = new NoticeBar(settings);
    QWidget* body = box(column(0, {grow(form), footer}));
    observe(body, {&settings, &preferences}, [=, &providers = settings.providers(), &preferences] {
        // Disabling the content rather than the scroll area lets the page still be scrolled, and
        // the footer stays enabled, while the providers are busy.
        setEnabledKeepingFocus(form->widget(), !providers.isBusy());
        footer->showText(
            providers.notice().transform(&SettingsNotice::message).or_else([&] { return preferences.saveFailure(); }));
    });
    return body;
}

} // namespace orvane
