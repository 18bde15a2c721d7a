#pragma once

#include "ui/speakers/ClipPreview.h"
#include "ui/speakers/SpeakerReview.h"

#include <QListView>

class QKeyEvent;
class QMenu;

namespace orvane {

class Label;
class SegmentedControl;
class SpeakerDistribution;

// What the turn list asks of the review screen.
struct SpeakerTurnActions {
    std::function<void(bool)> showAllTurns;
    std::function<void(const SpeakerTurn&)> correct;
    std::function<void(SpeakerNamingSelection)> name;
    std::function<void(SpeakerRememberSelection)> remember;
    // Makes the speaker the active one.
    std::function<void(const Uuid&)> select;
};

// The turns of the active speaker, or of everybody: a list with a row for each, from which a turn is heard,
// located in the player, corrected, named, compared or enrolled. Rows are painted, so that a meeting of twenty
// thousand turns opens as quickly as one of two hundred. From the keyboard, the arrows up and down choose a row,
// left and right one of its controls, and Return or Space presses that control; the menu key opens the row's menu.
class SpeakerTurnList : public QWidget {
public:
    enum class Part { preview, correct, actions };

    SpeakerTurnList(const SpeakerViewContext& context, ClipPreview& preview, SpeakerTurnActions actions);

    // Keeps the review and the snapshot until the next call.
    void show(const SpeakerReview& review, const Uuid& active, const SpeakerAnalysisSnapshot& snapshot, bool allTurns,
              double scale);

    QListView* list() const { return list_; }
    int rowCount() const;
    const SpeakerTurn& turnAt(int row) const;
    // Where a row's control is, in the list's viewport, for the pointer.
    QRect partRect(int row, Part part) const;
    // The actions of a turn, as its menu offers them.
    void fillMenu(QMenu& menu, const SpeakerTurn& turn) const;
    // The control of the current row that the keyboard presses.
    Part focusedPart() const { return focusedPart_; }

private:
    class Model;
    class Row;

    void act(int row, Part part, QPoint globalPosition);
    bool handleKey(const QKeyEvent& key);
    void focusPart(Part part);
    // Refills the same list after an edit, in the place and on the row where the user left it.
    void refillInPlace(const SpeakerReview& review, std::span<const SpeakerTurn> turns);
    // Tells assistive technology that the current row has the focus, so that it is read with its chosen control.
    void announceRow();
    // What a control of a row is called, for the help text and for assistive technology.
    QString partName(const SpeakerTurn& turn, Part part) const;

    SpeakerViewContext context_;
    ClipPreview& preview_;
    SpeakerTurnActions actions_;
    const SpeakerReview* review_ = nullptr;
    const SpeakerAnalysisSnapshot* snapshot_ = nullptr;
    bool allTurns_ = false;
    double scale_ = 1;
    // The list is the active speaker's, or everybody's; another one starts at the top, while an edit of the analysis
    // refills the same one in its place.
    std::optional<std::pair<std::optional<Uuid>, double>> shownList_;
    std::optional<SpeakerAnalysisToken> shownToken_;
    // Where an edit left the list, kept through the settling of the screen around it until the list is scrolled:
    // an offset, or the end as the largest one.
    std::optional<int> keptPlace_;
    Part focusedPart_ = Part::preview;

    Label* count_;
    SegmentedControl* range_;
    SpeakerDistribution* distribution_;
    QWidget* distributionBox_;
    Model* model_;
    Row* row_;
    QListView* list_;
};

} // namespace orvane
