#pragma once

#include <QLayout>

namespace orvane {

// A short label beside its content, on one baseline. A label that would take too much of the width gets a line of its
// own. A widget's baseline is that of a line of its font at its top; a hidden label takes no room.
class SideLabelLayout : public QLayout {
public:
    enum class Side { leading, trailing };

    // The layout of `host`. `lineSpacing` lies between the two when they are stacked.
    SideLabelLayout(QWidget* host, Side side, QWidget* label, QWidget* content, int spacing, int lineSpacing);
    ~SideLabelLayout() override { qDeleteAll(items_); }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override { return itemAt(index) ? items_.takeAt(index) : nullptr; }

    QSize sizeHint() const override;
    QSize minimumSize() const override { return {0, 0}; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return plan(width).height; }
    void setGeometry(const QRect& area) override;

private:
    struct Plan {
        QRect label;
        QRect content;
        int height = 0;
    };

    Plan plan(int width) const;
    Plan sideBySide(int width, int labelWidth) const;
    Plan stacked(int width) const;
    bool isWhole() const { return items_.size() == 2; }
    QLayoutItem& label() const { return *items_.front(); }
    QLayoutItem& content() const { return *items_.back(); }

    Side side_;
    int lineSpacing_;
    QList<QLayoutItem*> items_;
};

} // namespace orvane
