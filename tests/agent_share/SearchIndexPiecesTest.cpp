#include "agent_share/store/SearchIndexPieces.h"

#include "platform/files/Files.h"
#include "support/base/Testing.h"

#include <fmt/format.h>

namespace orvane::test {
namespace {

// A trigram index whose largest piece is on a level well above the others, as the share store's are.
struct SearchIndex : testing::Test {
    SearchIndex() {
        db.execute("CREATE VIRTUAL TABLE docs_fts USING fts5(text, tokenize='trigram')");
        addPiece(2000);
        // Each merge of all pieces into one writes it a level above them.
        for (int merge = 0; merge < 2; ++merge) {
            addPiece(1);
            db.execute("INSERT INTO docs_fts(docs_fts) VALUES('optimize')");
        }
    }

    // Each transaction writes a piece of its own.
    void addPiece(int rows) {
        db.execute("BEGIN");
        for (int row = 0; row < rows; ++row)
            db.run("INSERT INTO docs_fts(text) VALUES(?)", {fmt::format("第{}句：预算评审改到下周再谈", next++)});
        db.execute("COMMIT");
    }

    // What the index's record of its pieces tells of their bytes is about what its pages hold: a page of the database
    // for each of theirs, which is nearly full.
    void expectBytesAsStored(std::string_view when) {
        const auto stored = db.value<std::int64_t>("SELECT sum(length(block)) FROM docs_fts_data").value();
        EXPECT_GE(searchIndexBytes(db, "docs_fts"), stored * 9 / 10) << when;
        EXPECT_LE(searchIndexBytes(db, "docs_fts"), stored * 5 / 4) << when;
    }

    std::vector<std::size_t> countsOnEachLevel() {
        std::vector<std::size_t> counts;
        const auto levels = searchIndexPieces(db, "docs_fts").value();
        for (const auto& level : levels)
            counts.push_back(level.pieces.size());
        return counts;
    }

    const TemporaryFolder folder;
    SQLiteDatabase db{folder / "index.sqlite", SQLiteDatabase::Access::readWrite};
    int next = 0;
};

TEST_F(SearchIndex, PiecesAreMergedTwoByTwoBelowTheLargestAndNeverIntoItsLevel) {
    ASSERT_EQ(countsOnEachLevel(), (std::vector<std::size_t>{0, 0, 0, 1}));
    const auto largest = searchIndexPieces(db, "docs_fts").value()[3];
    EXPECT_GT(largest.pieces[0].pages, 10);
    EXPECT_EQ(smallPiecesBytes(db, "docs_fts"), 0);
    expectBytesAsStored("one piece");
    // Two pieces more at each step, merged as far as the level below the largest: at the last, merging them further
    // would merge into its level.
    const std::vector<std::vector<std::size_t>> merged{{0, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 2, 1}};
    for (std::size_t step = 0; step < merged.size(); ++step) {
        addPiece(200);
        addPiece(200);
        EXPECT_EQ(countsOnEachLevel()[0], 2) << step;
        EXPECT_GT(smallPiecesBytes(db, "docs_fts"), 0) << step;
        db.execute("BEGIN");
        mergeSmallPieces(db, "docs_fts");
        db.execute("COMMIT");
        EXPECT_EQ(countsOnEachLevel(), merged[step]) << step;
        EXPECT_EQ(searchIndexPieces(db, "docs_fts").value()[3], largest) << step;
    }
    expectBytesAsStored("pieces on three levels");
    EXPECT_EQ(db.value<std::int64_t>("SELECT count(*) FROM docs_fts WHERE docs_fts MATCH '预算评审'"), next);
    db.execute("INSERT INTO docs_fts(docs_fts) VALUES('integrity-check')");
}

} // namespace
} // namespace orvane::test
