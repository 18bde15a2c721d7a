/*
 * Puts exporting and audio editing into the window: menus, commands, a progress banner, dialogs
 * and the editor. The entries open no dialog themselves. They call ExportFlow or AudioEditing, and
 * observers show what those then ask for: presentQuestions() opens a dialog while the flow has a
 * question and hands the answer back to it. Availability comes mostly from the activity's facts,
 * so entries follow the state of the program without knowing each other.
 */
#include "ui/export/ExportViews.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/export/AudioEditing.h"
#include "app/export/ExportFlow.h"
#include "app/playback/PlaybackController.h"
#include "base/Text.h"
#include "ui/export/RecordingEditor.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/Kit.h"
#include "ui/shell/RecordingDetail.h"

#include <algorithm>

namespace orvane {
namespace {

using Format = SummaryExportFormat;

// Accepts null, for the command that is named before a recording is selected.
const char* audioExportTitle(const LibraryItemPtr& item) {
    return item && item->sourceCapture ? "导出混音音频…" : "导出原音频…";
}

// The formats are the chooser's file types, and the desktop chooser's filters; the list shows the files of the one
// picked. A recording with no extension is offered with every file.
QObject* openSaveDialog(QWidget* window, ExportFlow& exports, const ExportRequest& request) {
    FileChooserOptions options{.mode = FileChooserOptions::Mode::save,
                               .title = UiText(request.message),
                               .accept = "导出",
                               .types = {},
                               .suggestedName = UiText(request.suggestedName)};
    // Keeps the order of request.formats: the chooser answers with the index of a type, which goes
    // on to the flow unchanged.
    for (const auto& format : request.formats) {
        FileKinds kinds;
        // Without an extension, `kinds` stays empty and the pattern is "*".
        if (!format.extension.empty())
            kinds = [extension = "." + format.extension](const std::filesystem::path& name) {
                // For "md" this compares with ".md", so Notes.MD is listed too. Only the file's
                // side is lowered, so the format's extension has to be in lower case already.
                return text::lowercased(name.extension().string()) == extension;
            };
        options.types.push_back({.title = UiText(format.title),
                                 .kinds = std::move(kinds),
                                 .extension = format.extension,
                                 .patterns = {format.extension.empty() ? "*" : "*." + format.extension}});
    }
    // Both ways out answer the flow, a cancel with nullopt, so the request does not stay open
    // after the chooser has gone. `request` itself is not captured, only copied into the options.
    return chooseFiles(
        window, std::move(options),
        [&exports](std::vector<std::filesystem::path> files, std::size_t format) {
            exports.answer(ExportFlow::Answer{files.front(), format});
        },
        [&exports] { exports.answer(std::nullopt); });
}

void presentQuestions(QWidget* window, ExportFlow& exports) {
    // The observer remembers its dialog between calls. The captures of this lambda are const, so
    // the pointer sits behind a shared_ptr, where it can still be changed. The QPointer turns null
    // once the dialog is destroyed, and the next request can open a new one.
    observe(window, {&exports}, [window, &exports, dialog = std::make_shared<QPointer<QObject>>()] {
        // A change while the dialog is open does nothing, so one request never gets two dialogs.
        // If the request ends some other way, the dialog that is still open is closed.
        if (exports.request() && !*dialog)
            *dialog = openSaveDialog(window, exports, *exports.request());
        else if (!exports.request() && *dialog)
            closeChooser(*dialog);
    });
    presentWhile(
        window, {&exports}, [&exports] { return exports.fileToReplace().has_value(); },
        [window, &exports] {
            // The file name is read when the alert is built, which the condition above allows only
            // while there is one.
            return new Alert(window, fmt::format("“{}”已存在，要替换它吗？", *exports.fileToReplace()),
                             "替换会覆盖它现在的内容。",
                             {{"取消", AlertButton::Role::cancel, [&exports] { exports.answerReplace(false); }},
                              {"替换", AlertButton::Role::destructive, [&exports] { exports.answerReplace(true); }}});
        });
}

// Adds nothing, not even the heading, when there are no speakers to export. The facts are read
// while the menu is filled and are not kept by the entry.
void addSpeakerSection(QMenu& menu, ExportFlow& exports, const SpeakerController& speaker, const ActivityFacts& facts) {
    if (!canExportSpeakers(facts))
        return;
    addSection(menu, "导出标注");
    addItem(menu,
            {"导出确认的说话人标注…", "person.2", [&exports, &speaker] { exports.chooseSpeakerExport(speaker); }});
}

// Needs an item: audioExportTitle() accepts null, but sourceCapture is read from it below.
void fillExportMenu(QMenu& menu, ExportFlow& exports, const LibraryItemPtr& item) {
    addSection(menu, "导出文档");
    addItem(menu, {"导出 Markdown…", "doc.text", [&exports] { exports.chooseExport(Format::markdown); }});
    addItem(menu, {"导出 TXT…", "doc.plaintext", [&exports] { exports.chooseExport(Format::text); }});
    addSection(menu, "导出音频");
    addItem(menu, {audioExportTitle(item), "waveform", [&exports] { exports.chooseExport(Format::audio); }});
    if (!item->sourceCapture)
        return;
    // One entry for each source with a role. The export is requested by role, so a source without
    // one cannot be named to the flow and is skipped.
    for (const auto& source : item->sourceCapture->sources) {
        if (!source.role)
            continue;
        const bool microphone = source.role == CaptureSourceRole::microphone;
        // While single tracks cannot be exported, the entry stays in the menu but is disabled.
        addItem(menu,
                {microphone ? "导出麦克风单轨…" : "导出系统音频单轨…", microphone ? "mic" : "speaker.wave.2",
                 [&exports, role = *source.role] { exports.chooseSourceExport(role); }, exports.canExportSource()});
    }
}

void addCommands(Workbench& workbench, ExportFlow& exports) {
    const Activity& activity = workbench.context.activity;
    const LibraryBrowser& browser = workbench.context.browser;
    const auto add = [&](Command command, const UiText& text, Format format) {
        // `format` is copied into the action, which runs long after this helper and its arguments
        // are gone.
        return workbench.commands.add(
            command, text, [&exports, format] { exports.chooseExport(format); }, {&activity},
            [&activity] { return canExport(activity.facts()); });
    };
    add(Command::exportMarkdown, "导出 Markdown…", Format::markdown);
    add(Command::exportText, "导出 TXT…", Format::text);
    QAction* audio = add(Command::exportAudio, audioExportTitle(nullptr), Format::audio);
    // The command starts with the title for no item, and the observer then renames it with each
    // selection.
    observe(audio, {&browser}, [audio, &browser] { audio->setText(audioExportTitle(browser.selectedItem())); });
    // Enabled by the opposite kind of fact to the commands above: only while an export runs.
    workbench.commands.add(
        Command::cancelExport, "取消导出", [&exports] { exports.cancel(); }, {&activity},
        [&activity] { return activity.facts().isExporting; });
}

void addProgressBanner(Workbench& workbench, ExportFlow& exports) {
    auto* text = new Label({}, type::banner);
    auto* cancel = new Button("取消", Button::Role::link, [&exports] { exports.cancel(); });
    cancel->tip("取消导出，已有文件不受影响");
    // The banner shows exactly while there is progress to report, and the observer below keeps its
    // text current.
    workbench.banners->add(WindowBanner::exportProgress, new StatusBanner({new Spinner(14), grow(text), cancel}),
                           {&exports}, [&exports] { return exports.exportProgress().has_value(); });
    observe(text, {&exports}, [text, &exports] { text->setText(exports.exportProgress()); });
}

} // namespace

void installExportViews(Workbench& workbench, ExportFlow& exports, const SpeakerController& speaker) {
    const Activity& activity = workbench.context.activity;
    // The function is kept in detailParts and can run after this one has returned. What it
    // captures by reference therefore has to be long-lived: `activity` is fine only because it is
    // itself a reference to the context's object.
    workbench.detailParts.emplace_back([&](RecordingDetail& detail) {
        auto* button = new IconButton("square.and.arrow.up", "分享与导出", {}, 32);
        // Item and facts are read when the menu is filled, not when the button is made, so the
        // entries fit the recording shown then.
        button->menu([&](QMenu& menu) {
            fillExportMenu(menu, exports, detail.item());
            addSpeakerSection(menu, exports, speaker, activity.facts());
        });
        detail.toolbar->add(ToolbarAction::exportMenu, button);
        // Disabled while its file dialog is open, it takes the focus back once that is answered.
        observe(button, {&activity},
                [button, &activity] { setEnabledKeepingFocus(button, canExport(activity.facts())); });
    });
    addCommands(workbench, exports);
    addProgressBanner(workbench, exports);
    presentQuestions(workbench.window, exports);
}

// Gives the editor three ways in: a command, an entry in a row's menu and a button in the player.
// Each only calls editing.open(); the editor itself is shown by presentWhile() for as long as
// editing.isOpen() holds.
void installEditorViews(Workbench& workbench, AudioEditing& editing, const SelectionAudio& audio,
                        PlaybackController& playback) {
    const AppContext& context = workbench.context;
    const Action open = [&editing] { editing.open(); };
    const Condition allowed = [&context] { return canEditAudio(context.activity.facts()); };
    workbench.commands.add(Command::editAudio, "编辑音频…", open, {&context.activity}, allowed);
    workbench.rowMenu.add(RowMenuPart::editAudio, [&](QMenu& menu, const LibraryItem& item) {
        // open() is not told which recording is meant, so the row's recording is selected first.
        // The id is copied because the action runs after the function that received `item`.
        const Action edit = [&, id = item.id()] {
            context.browser.select(id);
            editing.open();
        };
        const bool usable = item.local.availability == AudioAvailability::available;
        // Judged by the audio of this row's own item, which need not be the selected one;
        // `allowed` sees only the activity's facts.
        addItem(menu, {"编辑音频…", "scissors", edit, usable && canChangeLibrary(context.activity.facts())});
    });

    auto* button = new IconButton("scissors", "编辑与裁剪音频", open);
    workbench.playerTools->add(PlayerTool::edit, button);
    // Watches both objects because the condition reads both. With the activity alone, the button
    // would miss the moment when playback becomes available.
    observe(button, {&context.activity, &playback},
            [=, &playback] { button->setEnabled(allowed() && playback.available()); });

    presentWhile(
        workbench.window, {&editing}, [&editing] { return editing.isOpen(); },
        [&] { return new RecordingEditor(workbench.window, editing, audio, playback); });
}

} // namespace orvane
