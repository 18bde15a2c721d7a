#pragma once

#include <QObject>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <memory>
#include <vector>

namespace orvane {

class QuitGate;

// Input that reaches the main window once the quit has been asked, as what was typed and clicked on a window that was
// held up does: before its question is up, and while the window under the question still has the focus (until the
// window system gives it to the question, or after a click gave it back). The keys go to the question in their
// order, once it is up; a click acts on nothing under it. Lives as long as `window`; main thread only.
class QuitQuestionInput : public QObject {
public:
    QuitQuestionInput(QWidget& window, const QuitGate& gate);

    // The question has been built; the keys held go to it once it is up.
    void questionMade(QWidget* question);

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    void catchKeysOfTheWindowUnder(QWidget& question);
    // The question's shortcuts act while the window under it has the focus, and `catching`.
    void followFocus(bool catching);
    void hold(QKeyCombination key);
    void handOnKeys();

    QWidget& window_;
    const QuitGate& gate_;
    QPointer<QWidget> question_;
    std::vector<std::unique_ptr<QEvent>> keys_;
    std::vector<QPointer<QShortcut>> shortcuts_;
};

} // namespace orvane
