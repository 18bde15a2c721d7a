#pragma once

#include "ui/kit/Sheet.h"

namespace orvane {

class Activity;
class AudioImport;

// The files that the last import could not import, each with its reason, and a way to import them again; then those
// that it imported as far as they go, being cut short.
class ImportFailuresSheet : public Sheet {
public:
    ImportFailuresSheet(QWidget* parent, AudioImport& audioImport, const Activity& activity);
};

} // namespace orvane
