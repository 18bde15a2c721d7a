#pragma once

#include "agent_share/AgentSharePaths.h"
#include "agent_share/store/ShareResults.h"
#include "platform/database/SQLiteDatabase.h"

// The statements behind AgentShareReader, each on a connection whose transaction is open. Ids are in lower case.
namespace orvane::share {

inline constexpr std::string_view selectRecordings =
    "SELECT r.*, p.name AS project_name FROM recordings r LEFT JOIN projects p ON p.id=r.project_id";

// Empty when the store has no such key.
std::string meta(SQLiteDatabase& db, std::string_view key);
// Of a row of selectRecordings.
ShareHeading headingOf(const SQLiteRow& row);
// The link that opens a recording in the application, at `seconds` if given.
std::string openURL(std::string_view id, std::optional<double> seconds = std::nullopt);

std::vector<ShareProjectSummary> projects(SQLiteDatabase& db);
ShareRecordingDetail recording(SQLiteDatabase& db, const std::string& id);
ShareTranscriptPage transcript(SQLiteDatabase& db, const std::string& id, std::int64_t cursor,
                               std::optional<double> from, std::optional<double> to);

// The words of a query. Refuses a query that is out of bounds.
std::vector<std::string> checkedTerms(const ShareSearchQuery& query);
ShareSearchPage search(SQLiteDatabase& db, const ShareSearchQuery& query, const std::vector<std::string>& terms);

} // namespace orvane::share
