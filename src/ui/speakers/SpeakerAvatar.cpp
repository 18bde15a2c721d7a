/*
 * Paints a disc in the given colour, thinned to the opacity `wash`, and the initial in the same
 * colour at full strength on top; clicks pass through to the widget beneath.
 */
#include "ui/speakers/SpeakerAvatar.h"

#include "ui/kit/Painting.h"
#include "ui/kit/TextStyle.h"

namespace orvane {

SpeakerAvatar::SpeakerAvatar(QColor color, const std::string& initial, int size, double wash)
    : color_(color), initial_(QString::fromStdString(initial)), size_(size), wash_(wash) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpeakerAvatar::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    QColor disc = color_;
    disc.setAlphaF(float(wash_));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(color_);
    // The letter grows with the disc: a size of 52 gives 22.36.
    painter.setFont(TextStyle{0.43 * size_, QFont::DemiBold}.font());
    painter.drawText(rect(), Qt::AlignCenter, initial_);
}

} // namespace orvane
