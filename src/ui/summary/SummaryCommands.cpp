/*
 * Connects summary and title generation to the workbench: three summary commands, a title command
 * with a twin in the more menu, and the sheets that ask for consent. A command just starts a
 * request; the sheet depends on the consent the controller then holds, so asking and confirming
 * meet through the controller's state and not by a direct call. The lambdas refer to the
 * controllers and the workbench, which must outlive what is installed here.
 */
#include "ui/summary/SummaryCommands.h"

#include "app/summary/TitleGenerationController.h"
#include "ui/kit/Kit.h"
#include "ui/shell/Workbench.h"
#include "ui/summary/SummaryConsentView.h"
#include "ui/summary/TitleGenerationSheet.h"

namespace orvane {
namespace {

// Reduces a consent to the text of its id, so two consents with equal ids count as the same one
// whatever else differs; no consent gives no key.
template <class Consent>
std::optional<std::string> keyOf(const std::optional<Consent>& consent) {
    return consent.transform([](const Consent& shown) { return fmt::format("{}", shown.id); });
}

void addSummaries(Workbench& workbench, SummaryRequests& requests) {
    workbench.commands.add(
        Command::summarize, "生成纪要…", [&requests] { requests.askSummary(); }, {&requests},
        [&requests] { return requests.canSummarize(); });
    workbench.commands.add(
        Command::retrySummary, "重试未完成阶段…", [&requests] { requests.retrySummary(); }, {&requests},
        [&requests] { return requests.canRetrySummary(); });
    workbench.commands.add(
        Command::cancelSummary, "取消纪要", [&requests] { requests.cancelSelectedSummary(); }, {&requests},
        [&requests] { return requests.canCancelSelectedSummary(); });

    SummaryController& summary = requests.summary();
    presentFor(
        workbench.window, {&summary}, [&] { return keyOf(summary.consent()); },
        [&] { return new SummaryConsentView(workbench.window, summary); });
}

void addTitles(Workbench& workbench, TitleGenerationController& titles) {
    const Action ask = [&titles] { titles.ask(); };
    workbench.commands.add(Command::generateTitle, "生成智能标题…", ask, {&titles},
                           [&titles] { return titles.canGenerateTitle(); });
    // `ask` is copied because the local is gone when the menu is built, while availability and tip
    // are read anew whenever this runs.
    workbench.moreMenu.add(MoreMenuPart::title, [ask, &titles](QMenu& menu, RecordingDetail&) {
        addItem(menu, {.text = "生成智能标题…",
                       .symbol = "sparkles",
                       .action = ask,
                       .enabled = titles.canGenerateTitle(),
                       .tip = titles.titleAvailabilityHelp()});
    });
    presentFor(
        workbench.window, {&titles}, [&] { return keyOf(titles.consent()); },
        [&] { return new TitleGenerationSheet(workbench.window, titles); });
    // A notice waits while a consent stands, so the alert and the sheet are not wanted at once.
    presentWhile(
        workbench.window, {&titles}, [&] { return titles.notice() && !titles.consent(); },
        [&] {
            return new Alert(workbench.window, "智能标题不可用", titles.notice(),
                             {{"好", AlertButton::Role::cancel, [&titles] { titles.cancel(); }}});
        });
}

} // namespace

void installSummaryCommands(Workbench& workbench, SummaryRequests& requests, TitleGenerationController& titles) {
    addSummaries(workbench, requests);
    addTitles(workbench, titles);
}

} // namespace orvane
