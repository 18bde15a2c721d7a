#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <cstdint>

namespace orvane {

class Label;
class TranscriptionController;

// The running job's step, how far it has come and how long it has taken, over a thin bar.
class PostTaskProgressView : public QWidget {
public:
    explicit PostTaskProgressView(const TranscriptionController& controller);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    class Bar;

    void refresh();
    void showFigures();
    void refreshElapsed();

    const TranscriptionController& controller_;
    Label* stage_;
    Label* percent_;
    Label* position_;
    Label* elapsed_;
    Bar* bar_;
    std::int64_t totalFrames_ = 0;
    bool complete_ = false;
    QBasicTimer tick_;
};

} // namespace orvane
