#include "ui/shell/QuitQuestionInput.h"

#include "app/QuitGate.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

namespace orvane {
namespace {

bool isKey(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease;
}

bool isClick(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick;
}

} // namespace

QuitQuestionInput::QuitQuestionInput(QWidget& window, const QuitGate& gate)
    : QObject(&window), window_(window), gate_(gate) {
    qApp->installEventFilter(this);
}

void QuitQuestionInput::questionMade(QWidget* question) {
    question_ = question;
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

// Once the question is answered, what was typed after it acts on nothing.
void QuitQuestionInput::handOnKeys() {
    if (!question_ || !question_->isVisible())
        return;
    for (const auto& key : std::exchange(keys_, {}))
        if (question_ && question_->isVisible()) {
            QWidget* focused = question_->focusWidget();
            QCoreApplication::sendEvent(focused ? focused : question_.data(), key.get());
        }
}

} // namespace orvane
