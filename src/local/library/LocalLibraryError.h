#pragma once

#include "base/Error.h"

#include <system_error>

namespace orvane {

// The library's own failures. Those of the system, the database and other domains pass through it unchanged.
ORVANE_ENUM(LocalLibraryError, unsafePath, invalidAudio, missingAudio, changedAudio, notFound, invalidRecord,
            storeUnavailable, invalidWaveform);

// Runs `call`, and reports a failed system call in it as `code`. The errno stays in the error's number and its cause.
template <class Call>
auto failingAs(NamedEnum auto code, Call&& call) {
    try {
        return call();
    } catch (const std::system_error& error) {
        throw SystemFailure(code, errnoOf(error));
    }
}

} // namespace orvane
