#pragma once

#include "base/Error.h"

#include <system_error>

namespace orvane {

// The library's own failures. Those of the system, the database and other domains pass through it unchanged.
ORVANE_ENUM(LocalLibraryError, unsafePath, invalidAudio, missingAudio, changedAudio, notFound, invalidRecord,
            storeUnavailable, invalidWaveform);

// invalidAudio for a source that can be read, yet is not taken: audio in a form that the library does not read, whose
// name `detail()` gives, no regular file, an empty one, or a file that was written to while it was read, which may be
// whole once its writer is done.
class RefusedSource : public Error<LocalLibraryError> {
public:
    // `mayStillBeWritten`: the file declares no length, or ends short of it or inside a frame, and had just been
    // written to when it was read, so what came may not be all of it.
    enum class Reason { unsupportedForm, notAFile, empty, changing, mayStillBeWritten };

    explicit RefusedSource(Reason reason, std::string form = {})
        : Error(LocalLibraryError::invalidAudio, 0, std::move(form)), reason_(reason) {}

    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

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
