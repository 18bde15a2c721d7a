/*
 * Shows a title as a button and swaps it for an editor in the same layout. A click starts the
 * edit, and Return, the check mark or a loss of focus commits it; Esc and the cross end it without
 * saving. The editing flag guards this cycle: closing the editor moves the focus, which would
 * itself commit, so the flag is cleared before anything is shown or hidden.
 */
#include "ui/library/RecordingTitleField.h"

#include "base/Enum.h"
#include "base/Text.h"
#include "ui/kit/Kit.h"

#include <QFocusEvent>

namespace orvane {
namespace {

constexpr TextStyle titleStyle{23, QFont::Bold};
constexpr int pencilWidth = 22;

// Its content comes from its layout; it adds the pencil.
class TitleButton : public QAbstractButton {
public:
    // Keeps a reference to the field's flag, so each painting sees what setTitle set last.
    explicit TitleButton(const bool& canEdit) : canEdit_(canEdit) {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

protected:
    // Draws the pencil into the right margin that buildDisplay leaves free, and only for an
    // editable title under the mouse or with keyboard focus.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (canEdit_ && (underMouse() || hasKeyboardFocus(this)))
            drawSymbol(painter, "pencil", QRect(width() - pencilWidth, 2, pencilWidth, height()), 13,
                       (hasFocus() ? tone::accent : tone::tertiaryInk).color());
    }

private:
    const bool& canEdit_;
};

} // namespace

RecordingTitleField::RecordingTitleField(std::function<void(std::string)> onRename) : onRename_(std::move(onRename)) {
    buildDisplay();
    buildEditor();
    setLayout(row(0, {display_, editor_}));
    editor_->hide();
}

RecordingTitleField::~RecordingTitleField() {
    editing_ = false; // The field loses the focus as it goes, which must not save.
    // Deleted here, while the members still exist, because the focus handler reads them; the base
    // class would delete its children only after they are gone.
    delete editor_;
}

void RecordingTitleField::buildDisplay() {
    dot_ = new Panel(nullptr, tone::recordTint, fullyRound, tone::clear);
    dot_->setFixedSize(10, 10);
    text_ = (new Label({}, titleStyle))->lines(2);
    display_ = new TitleButton(canEdit_);
    display_->setLayout(row(6, {dot_, text_}, {0, 0, pencilWidth, 0}));
    dot_->hide();
    connect(display_, &QAbstractButton::clicked, this, &RecordingTitleField::startEdit);
}

void RecordingTitleField::buildEditor() {
    field_ = new TextField("录音标题");
    field_->setFrame(false);
    field_->setFont(titleStyle.font());
    field_->setTextMargins(-2, -1, 0, -1); // The text stays where the title stood.
    field_->onKey(Qt::Key_Return, [this] {
        commitEdit();
        return true;
    });
    field_->onKey(Qt::Key_Escape, [this] {
        endEdit();
        return true;
    });
    // A popup, such as the field's context menu, or a switch to another window takes the focus
    // only for a while, so neither ends the edit. Any other loss commits it.
    onEvent(field_, [this](QEvent& event) {
        if (event.type() == QEvent::FocusOut &&
            !isOneOf(static_cast<QFocusEvent&>(event).reason(), Qt::PopupFocusReason, Qt::ActiveWindowFocusReason))
            commitEdit();
        return false;
    });

    auto* underline = new Panel(nullptr, tone::accent, 0, tone::clear);
    underline->setFixedHeight(1);
    auto* save = new IconButton("checkmark", "保存标题", [this] { commitEdit(); }, 26, 12);
    auto* cancel = new IconButton("xmark", "取消重命名", [this] { endEdit(); }, 26, 12);
    save->tone(tone::accent)->tip("保存 (Return)");
    cancel->tone(tone::tertiaryInk)->tip("取消 (Esc)");
    editor_ = box(row(6, {grow(column(0, {field_, underline})), save, cancel}));
}

// Leaves the editor's text alone, so a title that arrives during an edit does not overwrite what
// is being typed.
void RecordingTitleField::setTitle(const std::string& title, bool canEdit) {
    title_ = title;
    canEdit_ = canEdit;
    text_->setText(title);
    display_->setAccessibleName(UiText(title));
    setTip(display_, canEdit ? title + " · 编辑标题" : title);
}

void RecordingTitleField::setRecording(bool recording) {
    dot_->setVisible(recording);
}

void RecordingTitleField::startEdit() {
    if (!canEdit_)
        return;
    editing_ = true;
    field_->setText(UiText(title_));
    field_->selectAll();
    // The editor starts about as wide as the title, within limits: 80 becomes 120, 300 stays, 700
    // becomes 520.
    field_->setMinimumWidth(std::clamp(text_->width(), 120, 520));
    editor_->show();
    // The editor has to be visible to take the focus, and takes it before the button hides, as Qt
    // would otherwise move the focus on by itself.
    field_->setFocus();
    display_->hide();
}

void RecordingTitleField::commitEdit() {
    if (!editing_)
        return;
    // Copied before the edit ends, as the trimmed text may be a mere view of the field's value.
    const std::string title(text::trim(field_->value()));
    endEdit();
    // The right to edit is tested again because setTitle may have withdrawn it meanwhile. An edit
    // that only adds spaces around the title trims back to the same text and renames nothing.
    if (canEdit_ && !title.empty() && title != title_)
        onRename_(title);
}

void RecordingTitleField::endEdit() {
    editing_ = false;
    display_->show();
    // The editing ends where it began, on the title, not on the window, whose next Tab would start over at the top.
    handFocus(editor_, display_);
    releaseFocus(editor_);
    editor_->hide();
}

} // namespace orvane
