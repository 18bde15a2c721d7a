#pragma once

#include "ui/kit/Label.h"
#include "ui/kit/Widgets.h"

#include <QAbstractButton>

namespace orvane {

// One of the large buttons that an empty library shows.
class ActionTile : public QAbstractButton {
public:
    ActionTile(std::string_view symbol, Tone tint, const UiText& title, const UiText& subtitle, Action action);

    void setSubtitle(const UiText& subtitle) { subtitle_->setText(subtitle); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Label* subtitle_;
};

} // namespace orvane
