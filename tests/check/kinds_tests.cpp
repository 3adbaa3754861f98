// The table of fault kinds and the words of a report.
#include <fcscheck/check.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace fcscheck;

// One line per kind, in the order of the enum, each with a name of its own
// and a sentence: the table stays in step with the kinds.
TEST(CheckKinds, TheTableHasOneLinePerKindInOrder) {
  // Fatal on a mismatch, since the loop below indexes the table up to kKindCount and would read
  // past the end of a shorter one.
  ASSERT_EQ(kinds().size(), kKindCount);
  std::set<std::string_view> names, texts;
  for (size_t i = 0; i < kKindCount; ++i) {
    const KindInfo& k = kinds()[i];
    EXPECT_EQ(static_cast<size_t>(k.kind), i);
    // Compares addresses: info() has to hand back the table's own entry, not an equal copy.
    EXPECT_EQ(&info(k.kind), &k);
    EXPECT_FALSE(k.name.empty());
    // An empty name would pass this search too, which is why emptiness is checked on its own.
    EXPECT_EQ(k.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos)
        << k.name;
    EXPECT_FALSE(k.text.empty());
    names.insert(k.name);
    texts.insert(k.text);
  }
  // A set drops duplicates, so two kinds sharing a name or a sentence leave it smaller than
  // kKindCount.
  EXPECT_EQ(names.size(), kKindCount);
  EXPECT_EQ(texts.size(), kKindCount);
  // Pins TextEntry as the last kind; one added behind it, with the count raised, fails here until
  // this line names it.
  EXPECT_EQ(static_cast<size_t>(Kind::TextEntry) + 1, kKindCount);
}

TEST(CheckKinds, PartsHaveNames) {
  std::set<std::string_view> names;
  for (size_t i = 0; i < kPartCount; ++i) names.insert(part_name(static_cast<Part>(i)));
  EXPECT_EQ(names.size(), kPartCount);
  EXPECT_EQ(part_name(Part::ColumnSection), "column section");
  EXPECT_EQ(part_name(Part::AfterEnd), "after the end of the sheet");
}

// Cells are named the way people read a sheet: rows of a column, column
// labels, row labels; each cell counted once.
TEST(CheckCells, WordsAndCount) {
  struct Case {
    // Each box is first row, last row, first column, last column, both ends included: {1, 100, 8,
    // 10} is 100 rows by 3 columns, 300 cells. Row 0 stands for column labels, column 0 for row
    // labels.
    std::vector<CellBox> boxes;
    // Cells known only by number; they add to the count, so one placed cell and 2 of these give 3.
    uint64_t unplaced;
    std::string text;
    uint64_t count;
  } cases[] = {
      {{{49, 64, 7, 7}}, 0, "rows 49–64 of C7", 16},
      {{{5, 5, 3, 3}}, 0, "row 5 of C3", 1},
      {{{1, 16, 2, 2}, {33, 40, 2, 2}}, 0, "rows 1–16 and 33–40 of C2", 24},
      {{{1, 100, 8, 10}}, 0, "rows 1–100 of C8–C10", 300},
      {{{0, 0, 3, 3}}, 0, "the column label of C3", 1},
      {{{0, 0, 1, 5}, {4, 9, 0, 0}},
       0,
       "the column labels of C1–C5 and the row labels of rows 4–9",
       11},
      {{{7, 7, 0, 0}}, 0, "the row label of row 7", 1},
      {{{1, 16, 2, 2}, {9, 20, 2, 2}}, 0, "rows 1–20 of C2", 20},  // overlapping: once each
      {{}, 32, "32 cells whose place is lost", 32},
      {{{5, 5, 3, 3}}, 2, "row 5 of C3 and 2 cells whose place is lost with them", 3},
      {{{1, 1, 1, 1}, {1, 1, 3, 3}, {1, 1, 5, 5}, {1, 1, 7, 7}, {1, 1, 9, 9}},
       0,
       "row 1 of C1, row 1 of C3, row 1 of C5 and more, 5 cells in all",
       5},
  };
  for (const Case& c : cases) {
    Cells cells{c.boxes, c.unplaced};
    EXPECT_EQ(cells.text(), c.text);
    EXPECT_EQ(cells.count(), c.count) << c.text;
  }
}

TEST(CheckReport, SummaryNamesTheFirstFaultAndTheTotals) {
  Report r;
  // A default report has no faults, yet is no sheet either, and the summary says that first.
  EXPECT_EQ(r.summary(), "not a First Choice spreadsheet");
  r.sheet = true;
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.summary(), "ok");
  Fault f;
  f.kind = Kind::BlockHead;
  f.part = Part::ColumnSection;
  f.column = 7;
  f.offset = 9216;
  f.detail = "block 3's head is not a block head";
  f.lost.boxes.push_back({49, 64, 7, 7});
  r.faults.push_back(f);
  r.cellsAffected = 16;
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(
      r.summary(),
      "column section of C7 at byte 9216: block 3's head is not a block head; rows 49–64 of C7 "
      "cannot be located; 1 fault, 16 cells affected");
  Fault g;
  g.kind = Kind::ZeroSector;
  g.part = Part::TextPool;
  g.offset = 10240;
  g.detail = "bytes 10240–10751 are a whole sector of zeros";
  // Doubtful cells read "cannot be trusted", where the lost ones above read "cannot be located".
  g.doubtful.boxes.push_back({3, 3, 2, 2});
  EXPECT_EQ(g.text(),
            "text pool at byte 10240: bytes 10240–10751 are a whole sector of zeros; row 3 "
            "of C2 cannot be trusted");
  r.faults.push_back(g);
  r.cellsAffected = 17;
  // The expected ending is 27 ASCII characters long; only the totals are compared, now in the
  // plural.
  EXPECT_EQ(r.summary().substr(r.summary().size() - 27), "2 faults, 17 cells affected");
}

}  // namespace
