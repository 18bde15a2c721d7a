#include "ui/kit/Accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace orvane {
namespace {

// The focus of a scroll area passes through its viewport, which would report it too, without a name.
class ViewportAccessible : public QAccessibleWidget {
public:
    explicit ViewportAccessible(QWidget* viewport) : QAccessibleWidget(viewport) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false;
        return state;
    }
};

QAccessibleInterface* viewportAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    auto* area = widget ? qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget ? new ViewportAccessible(widget) : nullptr;
}

// What Qt tells of a button, a check box or a radio button, but a reader's toggle is the user's click: controls save
// what the user does on `clicked`, which Qt's own toggle skips, so that the control would show a state that is never
// stored. Whether a button is checkable is read each time, since it may be asked before its constructor makes it so.
class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button) {}

    QAccessible::Role role() const override {
        if (!button()->isCheckable())
            return QAccessible::Button;
        return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        const auto* box = qobject_cast<const QCheckBox*>(button());
        state.checkStateMixed = box && box->checkState() == Qt::PartiallyChecked;
        state.pressed = button()->isDown();
        return state;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutAmpersands(button()->text());
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    // A press comes a moment later, as Qt's does, so that the reader has its answer before what the button opens.
    void doAction(const QString& name) override {
        if (!widget()->isEnabled())
            return;
        if (name == toggleAction())
            button()->click();
        else if (name == pressAction())
            button()->animateClick();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    // A mnemonic's ampersand is not read; a doubled one stands for itself.
    static QString withoutAmpersands(const QString& text) {
        QString plain;
        for (qsizetype index = 0; index < text.size(); ++index) {
            const bool doubled = text[index] == '&' && index + 1 < text.size() && text[index + 1] == '&';
            if (text[index] == '&' && !doubled)
                continue;
            index += doubled;
            plain += text[index];
        }
        return plain;
    }
};

// Only for the classes whose interface Qt would make; a push button or a tool button keeps Qt's.
QAccessibleInterface* buttonAccessible(const QString& className, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    const bool plain = className == "QAbstractButton" || className == "QCheckBox" || className == "QRadioButton";
    return plain && button ? new ButtonAccessible(button) : nullptr;
}

// What Qt tells of a drop-down choice, but called by its name, as every other control is, with the option that it
// shows as its value, and as its text for a reader that reads what a control shows. On Linux Qt's own calls a closed
// box by that option, so that a reader heard the choice and not what it chooses. Without a name of its own, a box is
// still called by its option. Its children are the list and, where it is editable, the field.
class ChoiceAccessible : public QAccessibleWidget, public ShownText {
public:
    explicit ChoiceAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    using ShownText::text;

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface && !box()->isEditable())
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value || (kind == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return shown();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        return state;
    }

    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        return index == 1 && box()->isEditable() ? QAccessible::queryAccessibleInterface(box()->lineEdit()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int index = 0; index < childCount(); ++index)
            if (this->child(index) == child)
                return index;
        return -1;
    }

    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // An editable box passes its focus to its field.
    QAccessibleInterface* focusChild() const override { return box()->isEditable() ? child(1) : nullptr; }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction())
            return QAccessibleWidget::doAction(name);
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

    // The option that it shows.
    QString shown() const override { return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText(); }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* choiceAccessible(const QString& className, QObject* object) {
    auto* box = qobject_cast<QComboBox*>(object);
    return className == "QComboBox" && box ? new ChoiceAccessible(box) : nullptr;
}

std::function<void(QAccessibleEvent&)>& listener() {
    static std::function<void(QAccessibleEvent&)> hear;
    return hear;
}

} // namespace

void tellAssistiveTechnology(QWidget* widget, QAccessible::Event change, int child) {
    QAccessibleEvent event(widget, change);
    event.setChild(child);
    if (listener())
        listener()(event);
    QAccessible::updateAccessibility(&event);
}

void installAccessibility() {
    static const bool installed =
        (QAccessible::installFactory(viewportAccessible), QAccessible::installFactory(buttonAccessible),
         QAccessible::installFactory(choiceAccessible), true);
    (void)installed;
}

void hearAssistiveTechnology(std::function<void(QAccessibleEvent&)> hear) {
    listener() = std::move(hear);
}

} // namespace orvane
