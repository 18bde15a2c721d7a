#pragma once

#include <QWidget>

namespace orvane {

// A speaker's or a person's initial in its colour, on a pale disc of the same colour.
class SpeakerAvatar : public QWidget {
public:
    SpeakerAvatar(QColor color, const std::string& initial, int size, double wash = 0.15);

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QString initial_;
    int size_;
    double wash_;
};

} // namespace orvane
