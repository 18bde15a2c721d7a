#pragma once

#include "core/summary/SummaryJob.h"

#include <span>

namespace orvane {

class LocalLibrary;

// The summary that a recording shows.
struct PublishedSummary {
    SummaryJob job;
    // The transcript is no longer the one that it was made from.
    bool stale = false;
};

// Of those recordings that have one. A summary that is damaged is logged and left out, so that it does not take the
// whole list with it. Blocks; any thread may call.
std::map<Uuid, PublishedSummary> publishedSummaries(const LocalLibrary& library, std::span<const Uuid> recordingIDs);

// The manifest that the same recording, kind and scope give now, in the form that `frozen` was made in. Fails as
// SummarySourceRows::rebuilt() does.
SummaryManifest currentSummarySource(const LocalLibrary& library, const SummaryManifest& frozen);
// Fails as SummaryJobRows::setDone() does.
void markSummaryTodo(const LocalLibrary& library, const Uuid& jobID, std::string_view factID, bool done);

} // namespace orvane
