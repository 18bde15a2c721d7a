/*
 * Reads the share store's rows into the structs that are answered to agents. Both a search hit and
 * a recording's detail start from headingOf(), over rows of the one joined SELECT, so the two name
 * a recording's project alike. recording() gathers the summary itself and calls transcript() for
 * the first page of segments; a caller gets the rest by passing that page's nextCursor back to
 * transcript(). An unknown id throws notFound in both.
 */
#include "agent_share/store/ShareQueries.h"

#include "agent_share/store/AgentShareStatus.h"
#include "base/Json.h"
#include "base/Task.h"
#include "base/Text.h"

#include <fmt/format.h>

namespace orvane {

Json ShareTime::toJson() const {
    return formatDate(date, "yyyy-MM-dd'T'HH:mm:ssXXX");
}

namespace share {

namespace {

ShareSummaryItem summaryItemOf(const SQLiteRow& row) {
    // References that cannot be decoded leave the item with none, rather than fail the whole
    // recording.
    const auto references =
        outcomeOf([&] { return decodeJson<std::vector<ShareReference>>(row.get<std::string>("refs")); });
    return {row.get<std::string>("kind"),   row.get<std::string>("text"),
            row.find<std::string>("owner"), row.find<std::string>("date"),
            row.find<bool>("done"),         references.value_or(std::vector<ShareReference>())};
}

ShareTranscriptSegment segmentOf(const SQLiteRow& row, const std::string& recordingID) {
    const auto start = row.find<double>("start");
    // A segment without a start time gets no link, since a link would have no moment to open at.
    return {{start, row.find<double>("end"), row.find<std::string>("speaker"), row.get<std::string>("text")},
            row.get<std::int64_t>("seq"),
            start.transform([&](double seconds) { return openURL(recordingID, seconds); })};
}

} // namespace

std::string meta(SQLiteDatabase& db, std::string_view key) {
    return db.value<std::string>("SELECT value FROM meta WHERE key=?", {key}).value_or("");
}

// `project_name` comes from the join, not from `recordings`, and is null where the recording has
// no project or `projects` lacks it.
ShareHeading headingOf(const SQLiteRow& row) {
    return {row.get<std::string>("id"),          row.get<std::string>("title"),         row.get<std::string>("kind"),
            row.find<std::string>("project_id"), row.find<std::string>("project_name"), {row.get<Date>("recorded_at")},
            row.find<std::string>("intent")};
}

// Presence decides, not the value: 83.456 adds "&t=83.46", and 0 still adds "&t=0.00".
std::string openURL(std::string_view id, std::optional<double> seconds) {
    return fmt::format("orvane://open?id={}{}", id, seconds ? fmt::format("&t={:.2f}", *seconds) : "");
}

std::vector<ShareProjectSummary> projects(SQLiteDatabase& db) {
    std::vector<ShareProjectSummary> result;
    // A comparison is 0 or 1 in SQLite, so each SUM counts one kind. The LEFT JOIN keeps a project
    // without recordings as a single row of nulls, whose sums are null and are read as 0 below.
    // Paths are queried apart, as joining them too would count each recording once for every path.
    for (const auto& row :
         db.rows("SELECT p.id, p.name, SUM(r.kind='note') AS notes, SUM(r.kind='meeting') AS meetings "
                 "FROM projects p LEFT JOIN recordings r ON r.project_id=p.id "
                 "GROUP BY p.id ORDER BY p.name, p.id")) {
        const auto id = row.get<std::string>("id");
        result.push_back(
            {id, row.get<std::string>("name"),
             db.column<std::string>("SELECT path FROM project_paths WHERE project_id=? ORDER BY path", {id}),
             row.find<std::int64_t>("notes").value_or(0), row.find<std::int64_t>("meetings").value_or(0)});
    }
    return result;
}

ShareRecordingDetail recording(SQLiteDatabase& db, const std::string& id) {
    const auto row = db.firstRow(fmt::format("{} WHERE r.id=?", selectRecordings), {id});
    if (!row)
        throw AgentShareReadError::notFound();
    std::vector<ShareSummaryItem> summary;
    for (const auto& item : db.rows("SELECT * FROM summary_items WHERE recording_id=? ORDER BY seq", {id}))
        summary.push_back(summaryItemOf(item));
    return {headingOf(*row),
            row->get<std::string>("time_source"),
            row->get<double>("duration"),
            row->find<std::string>("transcript_source"),
            row->find<std::string>("transcript_version"),
            row->find<std::string>("summary_state"),
            std::move(summary),
            transcript(db, id, 0, std::nullopt, std::nullopt),
            openURL(id)};
}

ShareTranscriptPage transcript(SQLiteDatabase& db, const std::string& id, std::int64_t cursor,
                               std::optional<double> from, std::optional<double> to) {
    // Doubles as the check that the recording exists: one without segments answers an empty page
    // and a total of 0. The total ignores the cursor and the time range.
    const auto total = db.value<std::int64_t>("SELECT segment_count FROM recordings WHERE id=?", {id});
    if (!total)
        throw AgentShareReadError::notFound();
    ShareTranscriptPage page{.recordingID = id, .totalSegments = *total};
    std::size_t characters = 0;
    // The range keeps segments that overlap it: from 60 to 90 includes one that runs from 55 to
    // 62. A segment with a null end drops out once `from` is given, and one with a null start once
    // `to` is. The one row beyond the page's maximum only tells where the next page starts.
    for (const auto& row : db.rows("SELECT * FROM segments WHERE recording_id=?1 AND seq>=?2 "
                                   "AND (?3 IS NULL OR end>=?3) AND (?4 IS NULL OR start<=?4) ORDER BY seq LIMIT ?5",
                                   {id, cursor, from, to, AgentShareLimits::pageMaximumSegments + 1})) {
        auto segment = segmentOf(row, id);
        characters += text::characterCount(segment.text);
        const bool full = page.segments.size() == AgentShareLimits::pageMaximumSegments ||
                          characters > AgentShareLimits::pageMaximumCharacters;
        // The characters already include this segment, so one that would pass the limit opens the
        // next page instead. The first is taken however long it is; otherwise the cursor would
        // never move past it.
        if (full && !page.segments.empty()) {
            page.nextCursor = segment.seq;
            break;
        }
        page.segments.push_back(std::move(segment));
    }
    return page;
}

} // namespace share

} // namespace orvane
