#pragma once

#include "app/AppContext.h"
#include "base/Task.h"
#include "core/summary/SummaryJob.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace orvane {

class RecordingSeeks;

// What is said when a to-do's mark could not be stored: the whole library could not be changed, where that is why.
std::string todoMarkFailureLabel(const std::exception& error);

// Puts each recording's summary into the list, and does what a reader can do with one.
class StoredSummaries {
public:
    StoredSummaries(const AppContext& context, RecordingSeeks& seeks);

    // The mark shows in the list once it is stored. The user is told when it could not be.
    void setDone(const Uuid& jobID, std::string factID, bool done);
    // Plays from a quote, if its recording is the one selected and loaded. A live quote's place is proved first.
    void seekSummaryReference(const SummaryReference& reference, const SummaryManifest& manifest);
    // Says later whether the transcript still gives `manifest`, unless `receiver` has gone by then.
    void checkSource(SummaryManifest manifest, QObject* receiver, std::function<void(bool current)> answer);

private:
    Task<> storeMark(Uuid jobID, std::string factID, bool done);
    Task<> answerCheck(SummaryManifest manifest, QPointer<QObject> receiver, std::function<void(bool)> answer);

    const AppContext context_;
    RecordingSeeks& seeks_;
};

} // namespace orvane
