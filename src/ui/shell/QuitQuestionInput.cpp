#include "ui/shell/QuitQuestionInput.h"

#include "app/QuitGate.h"
#include "base/ScopeExit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <array>

namespace orvane {
namespace {

bool isKey(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease;
}

bool isClick(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick;
}

// What a question answers to: its buttons, and the keys that move between them.
constexpr std::array questionKeys{QKeyCombination(Qt::Key_Return), QKeyCombination(Qt::Key_Enter),
                                  QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::Key_Space),
                                  QKeyCombination(Qt::Key_Tab),    QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab),
                                  QKeyCombination(Qt::Key_Left),   QKeyCombination(Qt::Key_Right),
                                  QKeyCombination(Qt::Key_Up),     QKeyCombination(Qt::Key_Down)};

} // namespace

QuitQuestionInput::QuitQuestionInput(QWidget& window, const QuitGate& gate)
    : QObject(&window), window_(window), gate_(gate) {
    qApp->installEventFilter(this);
}

void QuitQuestionInput::questionMade(QWidget* question) {
    question_ = question;
    catchKeysOfTheWindowUnder(*question);
    // Only a question that is up presses its default button.
    QTimer::singleShot(0, this, &QuitQuestionInput::handOnKeys);
}

bool QuitQuestionInput::eventFilter(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    if (!gate_.prompt())
        keys_.clear(); // Typed at a question that went before it was up.
    if (!(isKey(type) || isClick(type)) || !event->spontaneous() || !gate_.prompt() ||
        receiver != window_.windowHandle())
        return false;
    if (isKey(type)) {
        keys_.emplace_back(event->clone());
        if (question_ && question_->isVisible())
            handOnKeys();
    }
    return true;
}

// Once the question is up, Qt drops a key that the window system still sends to the window under it before anything
// of ours sees it, and looks only for a shortcut first. So while that window has the focus, the keys that the
// question answers to are shortcuts of the question, which take them to it after those held before.
void QuitQuestionInput::catchKeysOfTheWindowUnder(QWidget& question) {
    shortcuts_.clear();
    for (const QKeyCombination key : questionKeys) {
        auto* shortcut = new QShortcut(QKeySequence(key), &question);
        shortcut->setContext(Qt::ApplicationShortcut);
        const auto take = [this, key] {
            hold(key);
            handOnKeys();
        };
        connect(shortcut, &QShortcut::activated, this, take);
        // Another of the program's shortcuts may name the same key.
        connect(shortcut, &QShortcut::activatedAmbiguously, this, take);
        shortcuts_.emplace_back(shortcut);
    }
    followFocus(true);
    connect(qApp, &QGuiApplication::focusWindowChanged, &question, [this] { followFocus(true); });
}

void QuitQuestionInput::followFocus(bool catching) {
    const bool under = QGuiApplication::focusWindow() == window_.windowHandle();
    for (const auto& shortcut : shortcuts_)
        if (shortcut)
            shortcut->setEnabled(catching && under);
}

void QuitQuestionInput::hold(QKeyCombination key) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        keys_.push_back(std::make_unique<QKeyEvent>(type, key.key(), key.keyboardModifiers()));
}

// Once the question is answered, what was typed after it acts on nothing.
void QuitQuestionInput::handOnKeys() {
    if (!question_ || !question_->isVisible())
        return;
    // A key handed on is looked for among the shortcuts too, and would come back here.
    followFocus(false);
    const ScopeExit again([this] { followFocus(true); });
    for (const auto& key : std::exchange(keys_, {}))
        if (question_ && question_->isVisible()) {
            QWidget* focused = question_->focusWidget();
            QCoreApplication::sendEvent(focused ? focused : question_.data(), key.get());
        }
}

} // namespace orvane
