/*
 * Paints rounded surfaces and gives cards a shadow that follows them. addCardShadow() hangs a
 * ShadowKeeper on the card, which watches the card's events and, at the first useful one, creates
 * a CardShadow in the card's parent. From then on each move, resize, show or hide of the card
 * makes the shadow follow.
 */
#include "ui/kit/Surfaces.h"

#include "base/Enum.h"
#include "ui/kit/Theme.h"

#include <QEvent>
#include <QPointer>

namespace orvane {
namespace {

// Lies under its card as a sibling, because a widget cannot paint outside itself.
class CardShadow : public QWidget {
public:
    // The shadow reaches beyond the card, where it would otherwise take clicks meant for the
    // parent.
    explicit CardShadow(QWidget* card) : card_(card) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    // The order matters: stackUnder() needs both widgets to have the same parent, and setParent()
    // hides the shadow, so visibility comes last.
    void follow() {
        if (parentWidget() != card_->parentWidget())
            setParent(card_->parentWidget());
        setGeometry(card_->geometry().marginsAdded(padding(blur)).translated(0, drop));
        stackUnder(card_);
        // isHidden() is the card's own state; isVisible() would also be false while just the
        // window is hidden.
        setVisible(!card_->isHidden());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawShadow(painter, rect().marginsRemoved(padding(blur)), cardRadius, blur);
    }

private:
    static constexpr int blur = 10;
    static constexpr int drop = 2;
    QWidget* card_;
};

class ShadowKeeper : public QObject {
public:
    explicit ShadowKeeper(QWidget* card) : QObject(card), card_(card) { card->installEventFilter(this); }
    // Runs when the card dies. The shadow belongs to the card's parent and would outlive the card;
    // if that parent has already deleted it, the QPointer is null.
    ~ShadowKeeper() override {
        if (shadow_) {
            shadow_->hide();
            shadow_->deleteLater();
        }
    }

    // Returns false throughout, so the card still gets its events.
    bool eventFilter(QObject*, QEvent* event) override {
        if (!isOneOf(event->type(), QEvent::Move, QEvent::Resize, QEvent::Show, QEvent::HideToParent) ||
            !card_->parentWidget())
            return false;
        if (!shadow_)
            shadow_ = new CardShadow(card_);
        shadow_->follow();
        return false;
    }

private:
    QWidget* card_;
    QPointer<CardShadow> shadow_;
};

} // namespace

Panel::Panel(QLayout* content, Tone fill, double radius, Tone stroke) : fill_(fill), stroke_(stroke), radius_(radius) {
    if (content)
        setLayout(content);
}

void Panel::setFill(Tone fill) {
    // Repaints just when the tone really changes.
    if (std::exchange(fill_, fill) != fill)
        update();
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    fillRounded(painter, rect(), radius_, fill_.color());
    strokeRounded(painter, rect(), radius_, stroke_.color());
}

Card::Card(QLayout* content, Tone fill) : Panel(content, fill, cardRadius, tone::cardStroke) {
    addCardShadow(this);
}

void addCardShadow(QWidget* card) {
    // The card owns the keeper, so the pointer need not be kept.
    new ShadowKeeper(card);
}

StatusBanner::StatusBanner(const LayoutItems& items, int spacing) : Panel(row(spacing, items, {14, 7, 10, 7})) {
    // With the 7 above and below, even an empty banner is at least 38 high.
    static_cast<QBoxLayout*>(layout())->addStrut(24);
    // Its hint is the text on one line; a policy that caps the height there would cut off every wrapped line.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void StatusBanner::add(const LayoutItem& item) {
    append(static_cast<QBoxLayout*>(layout()), item);
}

void SidebarSurface::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theme().palette().sidebar(rect()));
}

QWidget* divider(Qt::Orientation orientation) {
    // Has no parent yet; the layout or widget that takes it in becomes its owner.
    auto* line = new Panel(nullptr, tone::subtleSeparator, 0, tone::clear);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

} // namespace orvane
