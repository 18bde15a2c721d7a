/*
 * Lists the projects with their names, sharing choices and bound paths, and sends each edit to
 * AgentShareController. The rows are rebuilt as a whole when the controller's projects differ from
 * shown_, or when renaming starts or ends. The state of a rename lives in renaming_ and
 * renameText_ instead of in the field, so it survives such a rebuild.
 */
#include "ui/sharing/ProjectSection.h"

#include "base/Text.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/Kit.h"

#include <QPointer>

namespace orvane {
namespace {

// Position links a picker option to a stored decision, in both directions: option 0 follows the
// scope, 1 is true and 2 is false. The order must match the texts in sharingPicker().
constexpr std::array<std::optional<bool>, 3> decisions{std::nullopt, true, false};

QWidget* rowButton(std::string_view symbol, const UiText& tip, const UiText& name, Action action) {
    return (new IconButton(symbol, name, std::move(action), 28, 14))->tip(tip);
}

} // namespace

ProjectSection::ProjectSection(AgentShareController& sharing)
    : FormSection("项目",
                  "新项目跟随共享范围，单条录音的设置优先于项目。关闭检索或对应的内容类型后，「始终共享」也不生效。"
                  "绑定仓库路径后，在该目录中启动的 Agent 默认只检索这个项目。"),
      sharing_(sharing) {
    add(box(list_));
    // A row only while a chosen folder is being looked at.
    Label* looking = addNote(tone::secondaryInk);
    observe(looking, {&sharing},
            [looking, &sharing] { looking->showText(sharing.lookingAtPath() ? "正在查找…" : ""); });
    add(addingRow());
    observe(this, {&sharing}, [this] {
        // The controller also reports busy states and other settings. Comparing first keeps those
        // from replacing the rows under the user's hands.
        if (shown_ != sharing_.projects())
            rebuild();
    });
}

QWidget* ProjectSection::addingRow() {
    auto* name = new TextField("新项目名称");
    const auto create = [this, name] {
        // The field is cleared from the callback and not at once, so the typed name stays until
        // then. The page may be closed in the meantime, in which case the QPointer is null and
        // nothing is touched.
        sharing_.createProject(name->value(), [field = QPointer<TextField>(name)] {
            if (field)
                field->clear();
        });
        return true;
    };
    name->onKey(Qt::Key_Return, create);
    auto* button = new Button("添加", Action(create));
    // The button depends on the text and on the controller, so this runs for changes of either.
    const auto refresh = [this, name, button] {
        button->setEnabled(!text::isBlank(name->value()) && !sharing_.busy());
    };
    connect(name, &QLineEdit::textChanged, button, refresh);
    observe(button, {&sharing_}, refresh);
    return box(row(8, {grow(name), button}));
}

void ProjectSection::rebuild() {
    // Taken before the rows are built, because they are drawn from this copy and the observer
    // compares against it.
    shown_ = sharing_.projects();
    releaseFocus(list_->parentWidget());
    clearLayout(list_);
    if (shown_->empty())
        append(list_, new Label("还没有项目。在录音详情中可以把录音归入项目。", type::body, tone::secondaryInk));
    for (const auto& project : *shown_) {
        auto* rows = column(6, {mainRow(project)});
        for (const auto& path : project.paths)
            append(rows, pathRow(project.id, path));
        append(list_, box(rows));
    }
}

QWidget* ProjectSection::nameArea(const LibraryProject& project) {
    // renaming_ holds one id, so at most one project shows a field and starting another rename
    // ends the first.
    if (renaming_ != project.id)
        return box(column(2, {(new Label(project.name, {13, QFont::Medium}))->lines(2),
                              caption(fmt::format("{} 条笔记 · {} 场会议", project.noteCount, project.meetingCount))}));
    // Each keystroke is stored in the section, and a field built anew by a rebuild is filled from
    // there.
    auto* field = new TextField("项目名称", [this](std::string typed) { renameText_ = std::move(typed); });
    field->setValue(renameText_);
    field->onKey(Qt::Key_Return, [this, id = project.id] {
        // Cleared before the rebuild, which would otherwise bring the field back.
        renaming_.reset();
        sharing_.renameProject(id, renameText_);
        rebuild();
        return true;
    });
    // The field is not in the window yet while its row is being built, so the focus is set from
    // the event loop. If the field is deleted first, Qt drops the call.
    QMetaObject::invokeMethod(field, [field] { field->setFocus(); }, Qt::QueuedConnection);
    return field;
}

QWidget* ProjectSection::sharingPicker(const LibraryProject& project) {
    auto* picker = new Picker(
        project.name + "的共享设置", {"跟随默认设置", "始终共享", "不共享"},
        [this, id = project.id](int index) { sharing_.setProjectShared(id, decisions.at(std::size_t(index))); });
    observe(picker, {&sharing_}, [this, picker, shared = project.shared] {
        // The search cannot fail, as decisions holds all three values of an optional bool. A
        // project stored as false selects index 2.
        picker->setCurrentIndex(int(std::ranges::find(decisions, shared) - decisions.begin()));
        setEnabledKeepingFocus(picker, !sharing_.busy());
    });
    return picker;
}

QLayout* ProjectSection::mainRow(const LibraryProject& project) {
    const auto id = project.id;
    // The id and name are copied because project refers into shown_, which a rebuild replaces
    // while the buttons' actions may still be needed.
    const auto beginRenaming = [this, id, name = project.name] {
        renaming_ = id;
        renameText_ = name;
        rebuild();
    };
    return row(8, {grow(nameArea(project)), sharingPicker(project),
                   rowButton("folder.badge.plus", "绑定仓库路径", "为" + project.name + "绑定仓库路径",
                             [this, id] { chooseFolder(id); }),
                   rowButton("pencil", "重命名", "重命名" + project.name, beginRenaming),
                   rowButton("trash", "删除项目", "删除" + project.name, [this, id] { confirmDeletion(id); })});
}

QLayout* ProjectSection::pathRow(Uuid id, const std::string& path) {
    auto* label = (new Label(path, type::code))->symbol("folder")->lines(1)->selectable();
    // The label is held to one line, so the tip carries the full path.
    setTip(label, path);
    return row(6, {grow(label), rowButton("xmark.circle", "移除路径", "移除路径 " + path,
                                          [this, id, path] { sharing_.removePath(id, path); })});
}

// The desktop's chooser, or the program's own, so that a folder that does not answer holds up no window.
void ProjectSection::chooseFolder(Uuid id) {
    FileChooserOptions options{
        .mode = FileChooserOptions::Mode::openFolder,
        .title = "选择该项目的代码仓库或工作目录。Orvane 只保存路径，用于缩小 Agent 默认检索范围，不读取目录内容。",
        .accept = "绑定",
        .types = {{.title = "文件夹", .kinds = {}, .extension = {}, .patterns = {}}},
        .suggestedName = {},
    };
    chooseFiles(this, std::move(options),
                [id, &sharing = sharing_](std::vector<std::filesystem::path> chosen, std::size_t) {
                    if (!chosen.empty())
                        sharing.addPath(id, chosen.front().native());
                },
                {});
}

void ProjectSection::confirmDeletion(Uuid id) {
    using Role = AlertButton::Role;
    showAlert(this, "删除项目？", "录音会保留在录音库中，不再归入此项目。随项目排除的录音将继续不共享。",
              {{"取消", Role::cancel}, {"删除", Role::destructive, [this, id] { sharing_.deleteProject(id); }}});
}

} // namespace orvane
