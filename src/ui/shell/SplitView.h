#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace orvane {

// A sidebar that can be dragged wider and slid away, beside a pane that lies on the canvas.
class SplitView : public QWidget {
public:
    SplitView(QWidget* sidebar, QWidget* pane);

    void setSidebarShown(bool shown);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void arrange();

    QWidget* sidebar_;
    QWidget* pane_;
    QWidget* grip_;
    int sidebarWidth_ = 278;
    bool shown_ = true;
    double openness_ = 1;
    QVariantAnimation slide_;
};

} // namespace orvane
