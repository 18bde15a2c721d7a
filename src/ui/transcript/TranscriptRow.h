#pragma once

#include "ui/kit/Widgets.h"

namespace orvane {

// One row of a transcript, whatever its source.
struct TranscriptRow {
    std::string id;
    std::string text;
    std::optional<double> start;
    std::optional<std::string> speaker;
    // Empty where the time, or the speaker, is not to be clicked.
    Action seek;
    Action editName;
    // When set, the row is this widget instead. It is made each time it comes into view.
    std::function<QWidget*()> makeWidget;
};

// What changes while the rows stay the same.
struct TranscriptMarks {
    std::string query;
    // The current hit: its row, and its number within that.
    std::string hitRow;
    int hitOccurrence = 0;
    std::optional<std::string> playingRow;
    bool canSeek = false;
    bool canName = false;

    bool operator==(const TranscriptMarks&) const = default;
};

} // namespace orvane
