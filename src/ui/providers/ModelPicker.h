#pragma once

#include "app/providers/ModelList.h"
#include "ui/kit/Kit.h"

class QListView;

namespace orvane {

class ModelRows;

// Shows an open ModelList, and closes with it. `current` is the id that gets the check mark.
class ModelPicker : public Popover {
public:
    ModelPicker(QWidget* anchor, ModelList& models, const std::string& current,
                std::function<void(std::string)> onChoose);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLayout* header();
    QLayout* searchRow();
    QWidget* results(const std::string& current);
    QWidget* footer();
    void moveSelection(int step);
    void choose(const QModelIndex& index);

    ModelList& models_;
    const std::function<void(std::string)> onChoose_;
    ModelRows* rows_;
    QListView* list_;
};

} // namespace orvane
