#pragma once

#include "ui/kit/Sheet.h"

namespace orvane {

class Activity;
class AudioImport;

// Imports the audio files that are dropped on it, from the desktop's sound recorder or its file manager.
class VoiceMemoImportSheet : public Sheet {
public:
    VoiceMemoImportSheet(QWidget* parent, AudioImport& audioImport, const Activity& activity,
                         const Action& chooseFiles);
};

} // namespace orvane
