#pragma once

#include "base/Error.h"

namespace orvane {

// Of the system's recognizer, and of the download of its language assets.
ORVANE_ENUM(SystemSpeechEngineError, unavailable, unsupportedLocale, modelNotInstalled, invalidAudio, notStarted);

} // namespace orvane
