#pragma once

#include "app/capture/SourcePickerController.h"
#include "ui/kit/Sheet.h"

class QListWidget;

namespace orvane {

// Lets the user pick the whole system, or one of the programs that play sound.
class SourcePickerSheet : public Sheet {
public:
    SourcePickerSheet(QWidget* parent, SourcePickerController& picker);

private:
    std::optional<SoundApplication> current() const;
    void refresh();

    SourcePickerController& picker_;
    QListWidget* list_;
    // The rows after the first.
    std::vector<SoundApplication> shown_;
};

} // namespace orvane
