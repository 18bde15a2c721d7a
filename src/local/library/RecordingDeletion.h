#pragma once

#include "local/library/LocalLibrary.h"

namespace orvane {

// `cleanupPending`: the rows are gone, but some file is left for a later deletion or the next launch.
ORVANE_ENUM(RecordingDeletionResult, complete, cleanupPending);

// In the order of the procedure.
ORVANE_ENUM(DeletionFault, crashAfterLease, crashBeforeJournalCommit, crashAfterWithdrawal, afterJournal, afterIntent,
            crashAfterQuarantine, afterVerification, crashAfterCommit, afterDisposal);

// Erases recordings for good: every row of theirs and every file they own. Their audio waits in the quarantine while
// it is verified and the rows go in one transaction, so a failure, a cancellation or a crash leaves them all whole or
// all gone. Several recordings must all be in the trash. Blocks; other work on the library goes on meanwhile.
//
// Fails with notFound when a row is no longer as its value shows, with storeUnavailable while a capture, an import or
// a job is at work on a recording, and with changedAudio when its audio is not what was stored.
RecordingDeletionResult permanentlyDelete(const LocalLibrary& library, std::span<const LocalRecording> recordings,
                                          const std::stop_token& stop = {});

} // namespace orvane
