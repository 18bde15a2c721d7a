#pragma once

#include "ui/kit/Label.h"

#include <QBasicTimer>
#include <QProgressBar>

// Things that show and take no input.
namespace orvane {

class SymbolView : public QWidget {
public:
    explicit SymbolView(std::string_view name, double size = 13, Tone tone = tone::secondaryInk);

    void setSymbol(std::string_view name);
    void setTone(Tone tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double size_;
    Tone tone_;
};

// A turning ring, or with a fraction a ring that fills. It costs nothing while hidden.
class Spinner : public QWidget {
public:
    explicit Spinner(int size = 16);

    void setFraction(std::optional<double> fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    std::optional<double> fraction_;
    QBasicTimer nextFrame_;
};

// With an empty range (0, 0) a band sweeps along the track: the work has no measure yet.
class ProgressBar : public QProgressBar {
public:
    explicit ProgressBar(const UiText& name);

    // From 0 to 1.
    void setFraction(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void paintSweep();

    QBasicTimer nextFrame_;
};

// A word in a tinted capsule.
class Badge : public Label {
public:
    explicit Badge(const UiText& text = {}, Tone tone = tone::accent);

    void setTone(Tone tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone tint_;
};

// The placeholder of a pane that has nothing to show. It fills the pane and centres itself.
class EmptyDetail : public QWidget {
public:
    EmptyDetail(std::string_view symbol, const UiText& title, const UiText& subtitle = {});

    void setContent(std::string_view symbol, const UiText& title, const UiText& subtitle = {});
    // Centred below the texts: a button, usually.
    void addControl(QWidget* control);

private:
    SymbolView* symbol_;
    Label* title_;
    Label* subtitle_;
};

} // namespace orvane
