/*
 * Answers a search in three steps: candidates() filters the recordings in SQL, rank() drops those
 * that lack a term and orders the rest by their matches, and search() cuts one page out of the
 * ranking and reads a document for each hit on it. The cursor is an offset into that ranking,
 * which is worked out anew for each page, so the order has to come out the same each time. Terms
 * are matched against folded text where the store has it, but snippets are cut from the text as
 * written. Without terms, the newest candidates are shown with their opening words instead.
 */
#include "agent_share/store/AgentShareStatus.h"
#include "agent_share/store/ShareQueries.h"
#include "base/FoldedText.h"
#include "base/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>
#include <unordered_map>

namespace orvane::share {

namespace {

// The trigram index knows nothing of shorter terms.
constexpr std::size_t shortestIndexedTerm = 3;
// How many characters of the text a snippet shows ahead of the match, where there are as many.
constexpr std::size_t contextBeforeMatch = 53;

// At most a snippet's worth of `source`, placed around the first occurrence of `term`.
std::string excerpt(std::string_view source, std::string_view term) {
    const auto length = text::characterCount(source);
    if (length <= AgentShareLimits::snippetCharacters)
        return std::string(source);
    // The match is found as a byte offset and turned into a count of characters, the unit of all
    // the other lengths here. A term that is not found counts as a match at 0.
    const auto matches = FoldedText(source).matches(FoldedText(term), 1);
    const auto match = matches.empty() ? 0 : text::characterCount(source.substr(0, matches.front().begin));
    // The inner minimum keeps the unsigned subtraction from wrapping: a match at character 100
    // starts the excerpt at 47, one at 20 starts it at 0. The outer one moves the start back for a
    // match near the end, so that the snippet is still full length.
    const auto start =
        std::min(length - AgentShareLimits::snippetCharacters, match - std::min(match, contextBeforeMatch));
    const auto rest = text::suffix(source, length - start);
    const auto shown = text::prefix(rest, AgentShareLimits::snippetCharacters);
    return fmt::format("{}{}{}", start > 0 ? "…" : "", shown, shown.size() < rest.size() ? "…" : "");
}

// The recordings that pass the filters, newest first.
std::vector<ShareHeading> candidates(SQLiteDatabase& db, const ShareSearchQuery& query) {
    // A filter that is absent is bound as null and lets every recording pass; both time bounds are
    // inclusive.
    auto sql = fmt::format("{} WHERE (?1 IS NULL OR r.kind=?1) AND (?2 IS NULL OR r.recorded_at>=?2) "
                           "AND (?3 IS NULL OR r.recorded_at<=?3)",
                           selectRecordings);
    SQLiteValues values{query.kind, query.from, query.to};
    if (const auto& ids = query.projectIDs) {
        // Three ids give "?,?,?". A bare ? takes the number after the highest used so far, so the
        // ids bind from ?4 on, right behind the three values above. An empty list gives IN (),
        // which SQLite accepts and which matches nothing.
        sql += fmt::format(" AND r.project_id IN ({})", fmt::join(std::string(ids->size(), '?'), ","));
        values.insert(values.end(), ids->begin(), ids->end());
    }
    std::vector<ShareHeading> result;
    // The id settles equal times, so that pages cut from this order by separate calls fit
    // together.
    for (const auto& row : db.rows(sql + " ORDER BY r.recorded_at DESC, r.id", values))
        result.push_back(headingOf(row));
    return result;
}

// The documents of one recording that match: the first of them, where the title comes last, and how many.
struct Matches {
    // An id in `docs`, whichever index found it, since a folded document has the id of the one
    // that it was made from.
    std::int64_t firstDocument = 0;
    std::int64_t count = 0;
};

// Where the documents are looked for: the folded ones, or in a store of an earlier build only the documents as written.
struct SearchedText {
    std::string_view documents;
    std::string_view index;
};

constexpr SearchedText foldedDocuments{"folded_docs", "folded_docs_fts"};
constexpr SearchedText writtenDocuments{"docs", "docs_fts"};

// The virtual table of an FTS5 index is listed in sqlite_master as a table like others.
SearchedText searchedText(SQLiteDatabase& db) {
    return db.exists("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {foldedDocuments.index})
               ? foldedDocuments
               : writtenDocuments;
}

std::unordered_map<std::string, Matches> matchesOf(SQLiteDatabase& db, const SearchedText& searched, std::string term) {
    // The folded index holds only folded text, so a term must be folded the same way to be found
    // there. This comes before the length is measured, as the folded term is the one looked up.
    if (searched.documents == foldedDocuments.documents)
        term = FoldedText(term).folded();
    const bool indexed = text::characterCount(term) >= shortestIndexedTerm;
    const auto source =
        indexed ? fmt::format("{0} JOIN docs d ON d.id={0}.rowid WHERE {0} MATCH ?", searched.index)
                : fmt::format("{0} JOIN docs d ON d.id={0}.id WHERE {0}.text LIKE ? ESCAPE '\\'", searched.documents);
    // The comparison with 'title' is 0 or 1, which sorts a recording's title behind its other
    // documents. The first row of each recording thus gives the document that its snippet is taken
    // from.
    auto statement = db.statement(
        fmt::format("SELECT d.recording_id, d.id FROM {} ORDER BY d.recording_id, d.source='title', d.seq", source));
    if (indexed) {
        // Quoted as one FTS5 string, so that operators and punctuation in a term are plain text:
        // a"bc is bound as "a""bc".
        statement.bind({'"' + text::replaceAll(term, "\"", "\"\"") + '"'});
    } else {
        // The backslash must come first, or those added before % and _ would be doubled in turn.
        // The term 5% becomes the pattern %5\%%.
        for (const std::string special : {"\\", "%", "_"})
            term = text::replaceAll(term, special, "\\" + special);
        statement.bind({"%" + term + "%"});
    }
    std::unordered_map<std::string, Matches> matches;
    while (statement.step()) {
        const auto row = statement.row();
        // Only a recording's first row sets the document; the later ones find the entry there and
        // just raise its count.
        ++matches.try_emplace(row.get<std::string>("recording_id"), Matches{row.get<std::int64_t>("id")})
              .first->second.count;
    }
    return matches;
}

struct Ranked {
    ShareHeading heading;
    Matches matches;
};

// The candidates in which every term occurs, those with more matching documents first.
std::vector<Ranked> rank(SQLiteDatabase& db, std::vector<ShareHeading> headings,
                         const std::vector<std::string>& terms) {
    std::vector<Ranked> ranked;
    for (auto& heading : headings)
        ranked.push_back({std::move(heading)});
    const auto searched = searchedText(db);
    for (const auto& term : terms) {
        const auto matches = matchesOf(db, searched, term);
        // The terms may occur in different documents of a recording, but each must occur in one of
        // them. What is left is sure to be in `matches`, which the at() below relies on.
        std::erase_if(ranked, [&](const Ranked& entry) { return !matches.contains(entry.heading.id); });
        for (auto& entry : ranked) {
            const auto& found = matches.at(entry.heading.id);
            // A count of 0 means that no term was applied yet, since a found recording has at
            // least one match. So the document is that of the first term, and the counts add up: 3
            // documents for one term and 2 for another make 5, even where they are the same
            // documents.
            if (entry.matches.count == 0)
                entry.matches = found;
            else
                entry.matches.count += found.count;
        }
    }
    // Must be stable: recordings with equal counts stay newest first, as candidates() ordered
    // them.
    std::ranges::stable_sort(ranked,
                             [](const Ranked& a, const Ranked& b) { return a.matches.count > b.matches.count; });
    return ranked;
}

// Without a document the snippet is taken from the title, and the hit has neither source nor
// start, so its link opens the recording without a time.
ShareSearchHit hitOf(const ShareHeading& heading, const std::optional<SQLiteRow>& document, std::string_view term,
                     std::int64_t count) {
    ShareSearchHit hit{heading};
    hit.snippet = excerpt(document ? document->get<std::string>("text") : heading.title, term);
    if (document) {
        hit.matchSource = document->find<std::string>("source");
        hit.matchStart = document->find<double>("start");
    }
    hit.matchCount = count;
    hit.openURL = openURL(heading.id, hit.matchStart);
    return hit;
}

ShareSearchPage recentPage(SQLiteDatabase& db, const std::vector<ShareHeading>& headings) {
    ShareSearchPage page;
    for (const auto& heading :
         std::span(headings).first(std::min(headings.size(), AgentShareLimits::recentWithoutQuery))) {
        // A recording without segments has no such row, and hitOf() then shows its title.
        const auto opening = db.firstRow(
            "SELECT 'segment' AS source, text, start FROM segments WHERE recording_id=? ORDER BY seq LIMIT 1",
            {heading.id});
        page.hits.push_back(hitOf(heading, opening, {}, 0));
    }
    // Counts the hits shown, not all the candidates, and no cursor is set: this list has a single
    // page, and the query's limit and cursor play no part in it.
    page.total = std::ssize(page.hits);
    return page;
}

} // namespace

std::vector<std::string> checkedTerms(const ShareSearchQuery& query) {
    const auto refuse = AgentShareReadError::invalidArgument;
    // Blanks around the query do not count towards its length. A query of nothing but blanks is no
    // error: it yields no terms, which search() answers with recent recordings.
    if (text::characterCount(text::trim(query.text)) > AgentShareLimits::queryMaximumCharacters)
        throw refuse(fmt::format("query 最多 {} 个字符", AgentShareLimits::queryMaximumCharacters));
    // SQLite's patterns end at a NUL.
    const auto words =
        text::splitWords(query.text, [](char32_t scalar) { return scalar == 0 || text::isWhitespace(scalar); });
    if (words.size() > AgentShareLimits::queryMaximumTerms)
        throw refuse(fmt::format("query 最多 {} 个词", AgentShareLimits::queryMaximumTerms));
    if (query.kind && !isOneOf(*query.kind, "note", "meeting"))
        throw refuse("kind 只能是 note 或 meeting");
    return {words.begin(), words.end()};
}

ShareSearchPage search(SQLiteDatabase& db, const ShareSearchQuery& query, const std::vector<std::string>& terms) {
    if (terms.empty())
        return recentPage(db, candidates(db, query));

    const auto ranked = rank(db, candidates(db, query), terms);
    ShareSearchPage page{.total = std::ssize(ranked)};
    // A limit out of range is brought into it rather than refused: 0 or less gives one hit.
    const auto size = std::clamp<std::int64_t>(query.limit.value_or(AgentShareLimits::searchDefault), 1,
                                               AgentShareLimits::searchMaximum);
    // A cursor past the end becomes the total, which gives an empty page and keeps the iterators
    // below within the ranking. With 25 recordings and a size of 10, cursor 10 ends at 20 and
    // passes that on; cursor 20 ends at 25 and leaves nextCursor absent.
    const auto begin = std::clamp<std::int64_t>(query.cursor.value_or(0), 0, page.total);
    const auto end = std::min(begin + size, page.total);
    for (const auto& [heading, matches] : std::span(ranked.begin() + begin, ranked.begin() + end)) {
        const auto document = db.firstRow("SELECT source, start, text FROM docs WHERE id=?", {matches.firstDocument});
        // The excerpt is placed around the first term because the document is the one that rank()
        // kept for that term; another term need not occur in it.
        page.hits.push_back(hitOf(heading, document, terms.front(), matches.count));
    }
    if (end < page.total)
        page.nextCursor = end;
    return page;
}

} // namespace orvane::share
