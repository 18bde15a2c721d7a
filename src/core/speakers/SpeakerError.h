/*
 * Gives the speaker code one shared set of failure reasons to pass to require().
 */
#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(SpeakerError, modelMissing, invalidModel, invalidSource, invalidOutput, invalidProfile, noCleanSpeech,
            noSpeech, busy, cancelled, conflict, resourceLimit, unavailable, notFound);

} // namespace orvane
