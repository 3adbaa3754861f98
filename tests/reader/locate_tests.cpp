// Cell location: the corner, the column and row labels with their cursors,
// the value records through the position table, and the text directory
// search; seen through what the host hands over and the file operations
// each cell costs.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace {

using namespace readertest;
using fcsfixture::CellRecord;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Label;
using fcsfixture::Sheet;
using Ops = std::vector<std::string>;

// A long label on row record 0, which no lookup reads: the index walk seeks
// over it, so its last refill lies far behind the records and the first
// lookup starts from an empty buffer.
File spaced(File f) {
  f.rows.at(0).label = Label();
  f.rows[0].label->raw = std::vector<uint8_t>(1500, '-');
  return f;
}

// The host operations of a lookup or decode that leaves the fill: the
// seek, the refill's own seek, and a read of `size`.
Ops fetch(uint32_t at, size_t size, const Image& img) {
  size_t got = at >= img.bytes.size() ? 0 : std::min(size, img.bytes.size() - at);
  std::string seek = "seek 0 " + std::to_string(at);
  return {seek, seek, "read " + std::to_string(size) + " -> " + std::to_string(got)};
}

Ops cat(std::initializer_list<Ops> parts) {
  Ops out;
  for (const Ops& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Step {
  std::vector<std::string> out;
  Ops ops;
};

// Opens the stream, builds the index and reads `n` cells, one per call.
std::vector<Step> cell_by_cell(Host& host, size_t n) {
  EXPECT_EQ(host.open(), 0);
  host.section();
  host.answers.stopEvery = 1;
  std::vector<Step> steps;
  for (size_t i = 0; i < n; ++i) {
    std::string t = host.read();
    steps.push_back({cells(t), host.ops()});
  }
  return steps;
}

// ---- Labels -------------------------------------------------------------------

TEST(LocateLabels, RowZeroAfterTheCornerReadsOneLabelLengthPerColumn) {
  Image img = spaced(Sheet().columnLabel(1, {"Alpha"}).columnLabel(3, {"Gamma"}).file()).build();
  const uint32_t texts = img.at.columnLabels;
  ASSERT_EQ(texts, 556u);
  Host host(img);
  std::vector<Step> s = cell_by_cell(host, 4);
  EXPECT_EQ(s.at(0).out, std::vector<std::string>{kEmpty});
  EXPECT_EQ(s.at(0).ops, Ops{});
  EXPECT_EQ(s.at(1).out, std::vector<std::string>{text("Alpha", 2)});
  EXPECT_EQ(s.at(1).ops, cat({fetch(514 + 10 + 2, 4, img), fetch(texts, 64, img)}));
  EXPECT_EQ(s.at(2).out, std::vector<std::string>{kEmpty});
  EXPECT_EQ(s.at(2).ops, fetch(514 + 20 + 2, 4, img));
  EXPECT_EQ(s.at(3).out, std::vector<std::string>{text("Gamma", 2)});
  EXPECT_EQ(s.at(3).ops, cat({fetch(514 + 30 + 2, 4, img), fetch(texts + 8, 64, img)}));
}

TEST(LocateLabels, AColumnLabelOffTheCursorIsFoundByAScan) {
  Image img = spaced(Sheet().columnLabel(1, {"Alpha"}).columnLabel(3, {"Gamma"}).file()).build();
  {
    Host host(img);
    host.answers.range = VW_RANGE(3, 3);  // the corner is not visited
    std::vector<Step> s = cell_by_cell(host, 1);
    EXPECT_EQ(s.at(0).out, std::vector<std::string>{text("Gamma", 2)});
    EXPECT_EQ(s.at(0).ops, fetch(514, 64, img));  // the text lies inside the scan's fill
  }
  {
    // The scan for 2 leaves the cursor behind label 2, so 3 follows it.
    Host host(img);
    host.answers.range = VW_RANGE(2, 3);
    std::vector<Step> s = cell_by_cell(host, 2);
    EXPECT_EQ(s.at(0).out, std::vector<std::string>{kEmpty});
    EXPECT_EQ(s.at(1).out, std::vector<std::string>{text("Gamma", 2)});
  }
}

// Column record 0 with a label of its own: the corner places label 1 behind
// it, as a scan does.
TEST(LocateLabels, CornerAndScanAgreeWhenColumnZeroHasALabel) {
  Image img =
      Sheet().columnLabel(0, {"Zero"}).columnLabel(1, {"One"}).columnLabel(2, {"Two"}).build();
  for (int16_t first : {0, 1}) {
    SCOPED_TRACE(first);
    Host host(img);
    host.answers.range = VW_RANGE(first, 2);
    std::vector<std::string> got = cells(host.read_all());
    std::vector<std::string> row0(got.begin() + (first == 0 ? 1 : 0),
                                  got.begin() + (first == 0 ? 3 : 2));
    EXPECT_EQ(row0, (std::vector<std::string>{text("One", 2), text("Two", 2)}));
  }
}

TEST(LocateLabels, TheFirstRowLabelScansAndTheNextOnesFollowTheCursor) {
  Image img =
      spaced(Sheet().rowLabel(1, {"One"}).rowLabel(2, {"Two"}).rowLabel(3, {"Three"}).file())
          .build();
  const uint32_t rows = img.at.rowRecords;
  Host host(img);
  host.answers.range = VW_RANGE(0, 0);
  std::vector<Step> s = cell_by_cell(host, 4);
  EXPECT_EQ(s.at(1).out, std::vector<std::string>{text("One")});
  EXPECT_EQ(s.at(1).ops, cat({fetch(rows, 64, img), fetch(img.at.rowLabel[1], 64, img)}));
  EXPECT_EQ(s.at(2).out, std::vector<std::string>{text("Two")});
  EXPECT_EQ(s.at(2).ops, cat({fetch(rows + 12 + 2, 4, img), fetch(img.at.rowLabel[2], 64, img)}));
  EXPECT_EQ(s.at(3).out, std::vector<std::string>{text("Three")});
  EXPECT_EQ(s.at(3).ops, cat({fetch(rows + 18 + 2, 4, img), fetch(img.at.rowLabel[3], 64, img)}));
}

// The extents reach beyond the records: those labels are empty, and the
// bytes behind the last record are not taken for records.
TEST(LocateLabels, LabelsBeyondTheRecordsAreEmpty) {
  Image img = Sheet()
                  .columnLabel(1, {"A"})
                  .columnLabel(2, {"B"})
                  .rowLabel(1, {"R1"})
                  .rowLabel(2, {"R2"})
                  .extent(4, 4)
                  .build();
  Host host(img);
  std::vector<std::string> got = cells(host.read_all());
  ASSERT_EQ(got.size(), 25u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
            (std::vector<std::string>{kEmpty, text("A", 2), text("B", 2), kEmpty, kEmpty}));
  std::vector<std::string> column0;
  for (size_t r = 0; r < 5; ++r) column0.push_back(got.at(5 * r));
  EXPECT_EQ(column0, (std::vector<std::string>{kEmpty, text("R1"), text("R2"), kEmpty, kEmpty}));
}

// ---- Body cells -----------------------------------------------------------------

// Row 16 of column 1 is entry 0, record 15; row 17 of column 2 is entry
// blocksPerColumn + 1, record 0. A value record is fetched with one 16-byte
// read and decoded from it.
TEST(LocateValues, RecordOfARowInItsBlock) {
  for (uint8_t version : {6, 7}) {
    SCOPED_TRACE(int(version));
    Image img =
        spaced(Sheet().version(version).number(16, 1, 16.0).number(17, 2, 17.0).file()).build();
    Host host(img);
    host.answers.range = VW_RANGE(1, 2);
    std::vector<Step> s = cell_by_cell(host, 36);
    auto at = [&](int row, int col) { return s.at(2 * row + col - 1); };
    EXPECT_EQ(at(16, 1).out, std::vector<std::string>{number(16.0)});
    EXPECT_EQ(at(16, 1).ops, fetch(img.at.cellRecord(16, 1), 16, img));
    EXPECT_EQ(img.at.cellRecord(16, 1),
              img.at.sections[0].blocks[0].firstRecord + 15u * (version > 6 ? 14 : 12));
    EXPECT_EQ(at(17, 2).out, std::vector<std::string>{number(17.0)});
    EXPECT_EQ(at(17, 2).ops, fetch(img.at.sections[1].blocks[1].firstRecord, 16, img));
    EXPECT_EQ(at(16, 2).out, std::vector<std::string>{kEmpty});
    EXPECT_EQ(at(17, 1).out, std::vector<std::string>{kEmpty});
    EXPECT_EQ(at(17, 1).ops, Ops{});  // no block: nothing to read, no text directory
  }
}

// Flag 0x10 clear sends the lookup to the text directory; with 0x10 and 0x80
// set, so do value bytes whose high 16 bits lie between 0x7FF1 and 0x7FFF.
TEST(LocateValues, WhichRecordsAreLookedUpInTheTextDirectory) {
  using fcsfixture::doubleBytes;
  struct Case {
    const char* what;
    uint8_t flags;
    std::array<uint8_t, 8> value;
    bool withText;
    std::string expected;
  };
  auto high = CellRecord::highBytes;
  const Case cases[] = {
      {"no value flag", 0x00, doubleBytes(2.0), true, text("x")},
      {"no value flag, extension flag", 0x80, doubleBytes(2.0), true, text("x")},
      {"no value flag, no text", 0x00, doubleBytes(2.0), false, kEmpty},
      {"text mark F8 7F", 0x90, high(0xF8, 0x7F), true, text("x")},
      {"text mark F1 7F", 0x90, high(0xF1, 0x7F), true, text("x")},
      {"text mark without a text", 0x90, high(0xF8, 0x7F), false, kEmpty},
      {"infinity F0 7F", 0x90, high(0xF0, 0x7F), true, not_finite(high(0xF0, 0x7F))},
      {"sign set F8 FF", 0x90, high(0xF8, 0xFF), true, not_finite(high(0xF8, 0xFF))},
      {"mark without the extension flag", 0x10, high(0xF8, 0x7F), true,
       not_finite(high(0xF8, 0x7F))},
      {"a plain value with the extension flag", 0x90, doubleBytes(2.0), true, number(2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CellRecord r;
    r.flags = c.flags;
    r.value = c.value;
    Sheet sheet;
    sheet.cell(1, 1, r);
    if (c.withText) sheet.text(1, 1, "x");
    Host host(sheet.build());
    EXPECT_EQ(cells(host.read_all()).at(3), c.expected);
  }
}

// ---- Text directory --------------------------------------------------------------

// Texts of 60 characters at (1,1) to (1,8), so that no fill of the
// directory reaches an entry; column 1 has a block whose records hold no
// value. The search goes on from the cursor's own record; once it has run
// past the last record it seeks there and reads nothing more.
TEST(LocateTexts, TheSearchGoesOnFromTheCursor) {
  auto chars = [](int c) { return std::string(60, static_cast<char>('a' + c)); };
  Sheet sheet;
  sheet.size(2, 9).cell(2, 1, CellRecord{});
  for (int16_t c = 1; c <= 8; ++c) sheet.text(1, c, chars(c));
  Image img = spaced(sheet.file()).build();
  const uint32_t dir = img.at.textDirectory;
  const uint32_t pool = img.at.textPool;
  ASSERT_EQ(pool, dir + 66);
  Host host(img);
  host.answers.range = VW_RANGE(1, 9);
  std::vector<Step> s = cell_by_cell(host, 27);
  auto at = [&](int row, int col) { return s.at(9 * row + col - 1); };

  EXPECT_EQ(at(1, 1).out, std::vector<std::string>{text(chars(1))});
  EXPECT_EQ(at(1, 1).ops, cat({fetch(img.at.cellRecord(1, 1), 16, img), fetch(dir, 64, img),
                               fetch(pool, 64, img)}));
  for (int c = 2; c <= 8; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(at(1, c).out, std::vector<std::string>{text(chars(c))});
    EXPECT_EQ(at(1, c).ops,
              cat({fetch(dir + 8 * (c - 2), 64, img), fetch(pool + 61 * (c - 1), 64, img)}));
  }
  EXPECT_EQ(at(1, 9).out, std::vector<std::string>{kEmpty});
  EXPECT_EQ(at(1, 9).ops, fetch(dir + 7 * 8, 64, img));
  const std::string pastLast = "seek 0 " + std::to_string(dir + 8 * 8);
  EXPECT_EQ(at(2, 1).out, std::vector<std::string>{kEmpty});
  EXPECT_EQ(at(2, 1).ops, cat({fetch(img.at.cellRecord(2, 1), 16, img), {pastLast}}));
  EXPECT_EQ(at(2, 2).out, std::vector<std::string>{kEmpty});
  EXPECT_EQ(at(2, 2).ops, Ops{pastLast});
}

// Each record moves the entry position on by the length of the one before:
// records without an entry, and cells between records, keep it right.
TEST(LocateTexts, EntryPositionsFollowTheRecords) {
  using fcsfixture::TextEntry;
  using fcsfixture::TextRecord;
  File f = Sheet().size(2, 4).file();
  f.texts = {TextRecord(1, 1), TextRecord(1, 3, TextEntry("c")), TextRecord(2, 2),
             TextRecord(2, 4, TextEntry("four"))};
  Host host(f.build());
  std::vector<std::string> got = cells(host.read_all());
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 5, got.end()),
            (std::vector<std::string>{kEmpty, kEmpty, kEmpty, text("c"), kEmpty,  //
                                      kEmpty, kEmpty, kEmpty, kEmpty, text("four")}));
}

TEST(LocateTexts, WithoutADirectoryCellsWithoutValueAreEmpty) {
  Image img = Sheet().cell(1, 1, CellRecord{}).number(1, 2, 2.0).build();
  Host host(img);
  EXPECT_EQ(cells(host.read_all()),
            (std::vector<std::string>{kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, number(2.0)}));
}

}  // namespace
