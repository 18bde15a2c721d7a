/*
 * Hooks audio import into the workbench: two commands, the import menu, a welcome tile, a progress
 * row in the sidebar and two sheets. The ways in share two actions, one that opens the file
 * chooser and one that sets a flag on the AudioImport. From there the views follow state alone:
 * the observer redraws the numbers, and each sheet is presented while its condition holds. The
 * callbacks keep references to the AudioImport and the Activity, so both must outlive the window.
 */
#include "app/Activity.h"
#include "app/Admission.h"
#include "app/library/AudioImport.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/Kit.h"
#include "ui/library/ActionTile.h"
#include "ui/library/ImportFailuresSheet.h"
#include "ui/library/LibraryViews.h"
#include "ui/library/VoiceMemoImportSheet.h"
#include "ui/shell/Workbench.h"

namespace orvane {
namespace {

// However many files are chosen, they go to importAudio in one call and so count as one import.
void chooseAudioImport(QWidget* window, AudioImport& audioImport) {
    chooseFiles(window, audioImportChoice(),
                [&audioImport](std::vector<std::filesystem::path> files, std::size_t) {
                    audioImport.importAudio(std::move(files));
                },
                {});
}

void addProgress(Workbench& workbench, AudioImport& audioImport) {
    auto* bar = new ProgressBar("正在导入音频");
    auto* count = caption();
    auto* cancel = new IconButton("xmark", "取消导入", [&audioImport] { audioImport.cancel(); }, 22, 9);
    // Whether the row shows hangs on the activity, while the numbers in it follow the AudioImport
    // through the observer below.
    workbench.sidebarWork->add(SidebarWork::import, box(row(8, {grow(bar), count, cancel})),
                               {&workbench.context.activity}, [&audioImport] { return audioImport.isImporting(); });
    observe(bar, {&audioImport}, [bar, count, &audioImport] {
        bar->setFraction(audioImport.importFraction());
        count->setText(fmt::format("{}/{}", audioImport.filesDone(), audioImport.fileCount()));
        count->setAccessibleName(
            UiText(fmt::format("已导入 {} 个文件，共 {} 个", audioImport.filesDone(), audioImport.fileCount())));
    });
}

} // namespace

void installImportViews(Workbench& workbench, AudioImport& audioImport) {
    QWidget* window = workbench.window;
    const Activity& activity = workbench.context.activity;
    // The activity is captured, not its facts, so that each call judges the facts of that moment.
    const Condition allowed = [&activity] { return canImport(activity.facts()); };
    // Within this function the name hides the kit's function chooseFiles, which is called from
    // chooseAudioImport.
    const Action chooseFiles = [window, &audioImport] { chooseAudioImport(window, audioImport); };
    const Action dropMemos = [&audioImport] { audioImport.setImportingMemos(true); };

    workbench.commands.add(Command::importAudio, "导入音频…", chooseFiles, {&activity}, allowed);
    workbench.commands.add(Command::importMemos, "从语音备忘录导入…", dropMemos, {&activity}, allowed);
    // Copies both actions, since the menu is filled after this function has returned and its
    // locals are gone.
    workbench.importMenu = [=](QMenu& menu) {
        addItem(menu, {"导入音频文件…", "folder", chooseFiles});
        addItem(menu, {"从语音备忘录导入…", "waveform", dropMemos});
    };

    auto* tile =
        new ActionTile("square.and.arrow.down", tone::accent, "导入音频文件", "M4A、MP3、WAV、FLAC 等", chooseFiles);
    setTip(tile, fmt::format("导入音频 ({})", MenuCommands::shortcutText(Command::importAudio)));
    workbench.welcomeTiles->add(WelcomeTile::import, tile);
    observe(tile, {&activity}, [=] { tile->setEnabled(allowed()); });

    addProgress(workbench, audioImport);
    presentWhile(
        window, {&audioImport}, [&audioImport] { return audioImport.importingMemos(); },
        [=, &audioImport, &activity] { return new VoiceMemoImportSheet(window, audioImport, activity, chooseFiles); });
    presentWhile(
        window, {&audioImport}, [&audioImport] { return audioImport.showingFailures(); },
        [=, &audioImport, &activity] { return new ImportFailuresSheet(window, audioImport, activity); });
}

} // namespace orvane
