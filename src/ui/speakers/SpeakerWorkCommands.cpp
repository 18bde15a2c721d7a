/*
 * Adds the commands that start and cancel a speaker analysis and export its labels, and sets up
 * the question asked before an analysis is replaced. A pending replacement in the requests object
 * drives that alert, and every way out of the alert dismisses it.
 */
#include "ui/speakers/SpeakerWorkCommands.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/export/ExportFlow.h"
#include "app/speakers/SpeakerRequests.h"
#include "ui/kit/Sheet.h"
#include "ui/shell/Workbench.h"

namespace orvane {
namespace {

void askBeforeReplacing(Workbench& workbench, SpeakerRequests& requests) {
    const auto key = [&requests] {
        // The key joins id and revision, so the same analysis at a later revision counts as
        // another question; with no pending replacement there is no key.
        return requests.replacement().transform(
            [](const SpeakerAnalysisToken& token) { return fmt::format("{}/{}", token.id, token.revision); });
    };
    presentFor(workbench.window, {&requests}, key, [&workbench, &requests] {
        // Copied out because the pending replacement is dismissed before the analysis starts.
        // Passing this token on ties the consent to the analysis that the user was asked about.
        const SpeakerAnalysisToken token = *requests.replacement();
        auto* alert = new Alert(workbench.window, "重新分析说话人？",
                                "分析成功后将替换本场发言时间线、手动更正和姓名标注。人物档案和声纹不受影响。",
                                {{"取消", AlertButton::Role::cancel, [&requests] { requests.dismissReplacement(); }},
                                 {"重新分析", AlertButton::Role::destructive, [&requests, token] {
                                      requests.dismissReplacement();
                                      requests.analyzeSelected(token);
                                  }}});
        // Covers cancelling the alert without its buttons, which would otherwise leave the
        // replacement pending.
        alert->onCancel([&requests] { requests.dismissReplacement(); });
        return alert;
    });
}

} // namespace

void installSpeakerWorkCommands(Workbench& workbench, SpeakerRequests& requests, ExportFlow& exports) {
    Activity& activity = workbench.context.activity;
    SpeakerController& speaker = requests.speaker();
    LibraryBrowser& browser = workbench.context.browser;
    QAction* analyze = workbench.commands.add(
        Command::analyzeSpeakers, "本地分析说话人",
        [&requests, &browser] {
            browser.setTab(DetailTab::transcript);
            requests.analyzeSelected();
        },
        {&activity, &speaker}, [&requests] { return requests.canAnalyze(); });
    // A disabled command's tip says why.
    observe(analyze, {&activity, &speaker, &requests}, [analyze, &requests] {
        analyze->setToolTip(requests.canAnalyze() ? QString() : plainTip(requests.analysisRefusal()));
    });
    workbench.commands.add(
        Command::cancelSpeakerWork, "取消本地处理", [&requests] { requests.cancel(); }, {&activity, &speaker},
        [&requests] { return requests.canCancel(); });
    workbench.commands.add(
        Command::exportSpeakers, "导出确认的说话人标注…",
        [&exports, &speaker] { exports.chooseSpeakerExport(speaker); }, {&activity, &speaker},
        [&activity] { return canExportSpeakers(activity.facts()); });
    askBeforeReplacing(workbench, requests);
}

} // namespace orvane
