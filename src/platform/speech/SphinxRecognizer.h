#pragma once

#include "platform/speech/StreamingRecognizer.h"

#include <memory>

namespace orvane {

// PocketSphinx with the distribution's US English model: no download, no punctuation, and far less accurate than
// the neural models.
bool isSphinxModelInstalled();
std::unique_ptr<StreamingRecognizer> loadSphinxRecognizer(Hearing hearing);

} // namespace orvane
