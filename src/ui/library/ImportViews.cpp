#include "app/Activity.h"
#include "app/Admission.h"
#include "app/library/AudioImport.h"
#include "local/library/MemoStaging.h"
#include "ui/kit/Kit.h"
#include "ui/kit/LocalPaths.h"
#include "ui/library/ActionTile.h"
#include "ui/library/ImportFailuresSheet.h"
#include "ui/library/LibraryViews.h"
#include "ui/library/VoiceMemoImportSheet.h"
#include "ui/shell/Workbench.h"

#include <QFileDialog>
#include <QLineEdit>

namespace orvane {
namespace {

// The files that the dialog was given. Of the names typed into its field, Qt keeps only those that its list shows once
// one of them is there: those in another folder, and those of a kind that its filter hides, would go without a word,
// where the import names each file that it does not take. Choosing in the list writes the names into the field.
std::vector<std::filesystem::path> chosenFiles(const QFileDialog& dialog) {
    const auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    const QString typed = field ? field->text() : QString();
    if (typed.trimmed().isEmpty())
        return localPaths(dialog.selectedUrls());
    QStringList names;
    if (!typed.contains('"')) {
        names << typed;
    } else {
        // "one" "two": every other piece between the quotes is a name.
        const auto pieces = typed.split('"');
        for (qsizetype index = 1; index < pieces.size(); index += 2)
            names << pieces[index];
    }
    std::vector<std::filesystem::path> files;
    for (const auto& name : names)
        if (!name.isEmpty())
            files.emplace_back(
                QFile::encodeName(QDir::cleanPath(dialog.directory().absoluteFilePath(name))).toStdString());
    return files;
}

void chooseAudioImport(QWidget* window, AudioImport& audioImport) {
    QStringList patterns;
    for (const std::string_view extension : MemoStaging::audioExtensions())
        patterns << "*." + UiText(extension) << "*." + UiText(extension).toUpper();
    auto* dialog = new QFileDialog(window, "选择音频文件", {}, "音频文件 (" + patterns.join(' ') + ")");
    dialog->resize(820, 520);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setLabelText(QFileDialog::Accept, "导入");
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, &audioImport](int result) {
        dialog->deleteLater();
        if (result == QDialog::Accepted)
            audioImport.importAudio(chosenFiles(*dialog));
    });
    handKeysBackWhenHidden(dialog);
    dialog->open();
}

void addProgress(Workbench& workbench, AudioImport& audioImport) {
    auto* bar = new ProgressBar("正在导入音频");
    auto* count = caption();
    auto* cancel = new IconButton("xmark", "取消导入", [&audioImport] { audioImport.cancel(); }, 22, 9);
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
    const Condition allowed = [&activity] { return canImport(activity.facts()); };
    const Action chooseFiles = [window, &audioImport] { chooseAudioImport(window, audioImport); };
    const Action dropMemos = [&audioImport] { audioImport.setImportingMemos(true); };

    workbench.commands.add(Command::importAudio, "导入音频…", chooseFiles, {&activity}, allowed);
    workbench.commands.add(Command::importMemos, "从语音备忘录导入…", dropMemos, {&activity}, allowed);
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
