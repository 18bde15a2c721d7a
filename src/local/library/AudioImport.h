#pragma once

#include "local/library/ImportCommit.h"
#include "local/library/ImportProgress.h"
#include "local/library/LocalRecording.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

struct ImportRequest {
    Path source;
    // Absent for the name of the file.
    std::optional<std::string> title;
    // Becomes the id of the recording.
    Uuid id = Uuid::random();
    std::optional<CaptureSaveKind> captureKind;
    // When the recording was made; absent for now. A capture is dated by when it began, also when it is recovered.
    std::optional<Date> createdAt;
    std::optional<ImportRequirement> requiring;
    // Opening a file looks at little more than its ends. A file from elsewhere is decoded to its end as well, so that
    // no damage in between waits for the first time it is played, and it is refused unless all of it comes out.
    bool decodesWhole = false;
};

// Copies one file into a library as a new recording, be it the user's file, a finished capture or an edited copy.
// Each step is journalled under a lock, so that recoverImports() can settle whatever a crash leaves; any other failure
// is undone here as far as that takes no guessing. The source is only ever read.
//
// Fails with invalidAudio for a source that is no regular audio file or cannot be decoded, with storeUnavailable while
// another import has the id, and with changedAudio when the copy or the requirement does not hold.
ImportedRecording runImport(DatabaseQueue& database, const SafeLibraryPaths& paths, const ImportRequest& request,
                            const std::stop_token& stop = {}, const ImportFractionHandler& progress = {});

} // namespace orvane
