// Files whose counts, extents and lengths promise far more than they hold.
// Each index build must come to its end and each read must go on handing
// over cells; the host's page store stays small when the table is mostly
// empty; and the work the filter asks of the host stays bounded by what the
// file holds, not by what it declares.
//
// Tests named *Huge* make the filter do tens of millions of steps; the
// memcheck run leaves them out.
#include <gtest/gtest.h>
#include <fcsfixture/fixture.h>
#include <fcshost/host.h>
#include <fcshost/trace.h>

#include <string>
#include <vector>

#include "faulty_file.h"
#include "linked_filter.h"

namespace {

using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Sheet;
using fcsfixture::TextRecord;

// Counts what the host receives and says stop after `budget` cells.
struct Counting : fcshost::Receiver {
  explicit Counting(int budget = 1000000) : budget(budget) {}
  int budget;
  int columns = 0;
  int cells = 0;
  int emptyCells = 0;
  int pageLoads = 0;
  std::optional<VwRangeRecord> range = VW_RANGE(0, INT16_MAX);

  void column_info(const VwColumnInfoRecord&) override { ++columns; }
  void data_cell(const VwDataCellRecord& rec) override {
    ++cells;
    emptyCells += rec.kind == VW_CELL_EMPTY;
  }
  void text_cell(const VwTextCellRecord&, const char*, size_t, bool) override { ++cells; }
  bool on_break(int code) override { return code == BreakEnd || cells >= budget; }
  std::optional<VwRangeRecord> column_range(intptr_t) override { return range; }
  void table_page_loaded(uint32_t, bool) override { ++pageLoads; }
};

// A stream over a built file, opened.
struct Opened {
  explicit Opened(const Image& img, int budget = 1000000)
      : file(std::make_unique<fcstest::FaultyFile>(img.bytes)),
        host(budget),
        stream(fcstest::linked_filter(), *file, host) {
    file->logging = false;
    EXPECT_EQ(stream.open(), 0);
  }
  // Bytes the host delivered since logging was turned on.
  size_t bytes_read() const { return fcstest::bytes_delivered(file->log); }
  // Reads until the end is reported or `budget` cells went out.
  void read_all() {
    for (int calls = 0; !stream.at_end() && host.cells < host.budget && calls < 1000; ++calls)
      stream.read();
  }

  std::unique_ptr<fcstest::FaultyFile> file;
  Counting host;
  fcshost::Stream stream;
};

// A header that declares 32767 x 32767 cells: as counts of records that are
// not there, or as extents beyond a body that is cut off behind its first
// framing. The index build stops at the missing framing; every column is
// announced, and the read hands over empty cells for as long as the host
// wants them.
TEST(ResourceBounds, A514ByteFileDeclaring32767By32767Cells) {
  File byCounts;
  byCounts.header.colCount = 32767;
  byCounts.header.rowCount = 32767;
  File byExtents;
  byExtents.header.extentCol = 32767;
  byExtents.header.extentRow = 32767;
  for (const File& f : {byCounts, byExtents}) {
    Image img = f.build().cut(514);
    ASSERT_EQ(img.bytes.size(), 514u);
    Opened s(img, 5000);
    s.stream.section();
    EXPECT_EQ(s.host.columns, 32768);
    EXPECT_EQ(s.stream.pages().size(), 0u);  // a failed build hands over no page in progress
    s.read_all();
    EXPECT_EQ(s.host.cells, 5000);
    EXPECT_EQ(s.host.emptyCells, 5000);
    EXPECT_FALSE(s.stream.at_end());
  }
}

// The same extents over a complete body: the walk hands over a million
// pages of "no block", which the host keeps as one, and a lookup whose page
// number would not fit 16 bits fails without asking the host.
TEST(ResourceBounds, Huge32767By32767CellsWithACompleteBody) {
  File f;
  f.header.extentCol = 32767;
  f.header.extentRow = 32767;
  Image img = f.build();
  Opened s(img, 1000000);
  s.stream.section();
  const size_t entries = size_t{32767} * 2048;
  EXPECT_EQ(s.stream.pages().size(), entries / 64 + 1);
  EXPECT_EQ(s.stream.pages().distinct(), 1u);
  EXPECT_LT(s.stream.pages().bytes(), size_t{1} << 20);

  // Columns 2040 to 2060 of rows 0 and 1: columns up to 2048 lie on pages
  // below 65536, the others would not.
  s.host.range = VW_RANGE(2040, 2060);
  s.host.budget = 42;
  s.read_all();
  EXPECT_EQ(s.host.cells, 42);
  EXPECT_EQ(s.host.emptyCells, 42);
  EXPECT_EQ(s.host.pageLoads, 2048 - 2040 + 1);
}

// 767 column sections of no blocks, while the header promises one block:
// the walk reads all of them, appends the entries of columns 1 to 766 and
// ends with a failure at the missing framing behind the last one. So does a
// 768th section, for column 768.
TEST(ResourceBounds, SevenHundredSixtySevenColumnSectionsOfNoBlocks) {
  for (bool with768 : {false, true}) {
    File f = Sheet().file();
    for (int16_t c = 1; c <= (with768 ? 768 : 767); ++c) {
      fcsfixture::ColumnSection s;
      s.column = c;
      f.sections.push_back(s);
    }
    f.header.blockCount = 1;
    Opened s(f.build());
    s.stream.section();
    EXPECT_EQ(s.stream.pages().size(), 766u / 64);
    s.read_all();
    EXPECT_TRUE(s.stream.at_end());
    EXPECT_EQ(s.host.cells, 1);  // the corner: column 0, row 0
  }
}

// Label lengths of -32768 and 32767 in the column and row records, alone
// (the walk then seeks far behind or before the data and fails at the
// framing it finds there) and in pairs that cancel out (the walk completes,
// and the lookups land far outside the file).
TEST(ResourceBounds, LabelLengthsOfMinusAndPlus32767) {
  struct Case {
    const char* name;
    std::vector<int16_t> columnLengths;  // of column records 1, 2, ...
    std::vector<int16_t> rowLengths;     // of row records 1, 2, ...
  };
  const Case cases[] = {
      {"column 32767", {32767}, {}},
      {"column -32768", {-32768}, {}},
      {"row 32767", {}, {32767}},
      {"row -32768", {}, {-32768}},
      {"columns cancel", {32767, -32767, -32768, 32767, 1}, {}},
      {"rows cancel", {}, {-32768, 32767, 1, 32767, -32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f = Sheet().size(5, 5).number(2, 2, 1.0).text(3, 3, "t").file();
    for (size_t i = 0; i < c.columnLengths.size(); ++i)
      f.columns[i + 1].labelLength = c.columnLengths[i];
    for (size_t i = 0; i < c.rowLengths.size(); ++i) f.rows[i + 1].labelLength = c.rowLengths[i];
    Opened s(f.build());
    s.stream.section();
    s.read_all();
    EXPECT_TRUE(s.stream.at_end());
    EXPECT_EQ(s.host.cells, 6 * 6);
  }
}

// Entry lengths of -32768 and 32767 in the text directory: the text cursor
// moves far behind or before the pool, and the texts found there are read
// as end of data.
TEST(ResourceBounds, TextEntryLengthsOfMinusAndPlus32767) {
  for (int16_t length : {int16_t{32767}, int16_t{-32768}}) {
    SCOPED_TRACE(length);
    File f =
        Sheet().size(3, 3).text(1, 1, "a").text(1, 2, "b").text(2, 2, "c").text(3, 3, "d").file();
    f.texts[0].entryLength = length;
    f.texts[2].entryLength = length;
    Opened s(f.build());
    s.stream.section();
    s.read_all();
    EXPECT_TRUE(s.stream.at_end());
    EXPECT_EQ(s.host.cells, 4 * 4);
  }
}

// A text directory of 32767 records. Cut off behind its framing, the walk
// passes over the 262 KB it promises at end of data and fails at the pool's
// framing. Complete, with its records in rows 1 and 2 beyond the sheet's
// last column, the read walks it once, not once per cell.
TEST(ResourceBounds, ATextDirectoryOf32767Records) {
  File cut = Sheet().size(2, 3).number(1, 1, 1.0).file();
  cut.header.textCountMinusOne = 32766;
  cut.writeTextSections = true;
  Opened promised(cut.build());
  promised.stream.section();
  EXPECT_EQ(promised.stream.pages().size(), 0u);
  promised.read_all();
  EXPECT_TRUE(promised.stream.at_end());
  EXPECT_EQ(promised.host.cells, 4 * 3);

  File whole = Sheet().size(2, 3).number(1, 1, 1.0).file();
  for (int i = 0; i < 32767; ++i)
    whole.texts.emplace_back(static_cast<int16_t>(1 + i / 30000),
                             static_cast<int16_t>(4 + i % 30000));
  Image img = whole.build();
  Opened s(img);
  s.stream.section();
  s.file->logging = true;
  s.read_all();
  EXPECT_TRUE(s.stream.at_end());
  EXPECT_EQ(s.host.cells, 4 * 3);
  EXPECT_LT(s.bytes_read(), 2 * size_t{32767} * 8);
}

// A textCount of 32767 + 1 is -32768: no directory at all.
TEST(ResourceBounds, ATextCountThatWrapsMeansNoDirectory) {
  File f = Sheet().size(2, 2).number(1, 1, 1.0).file();
  f.header.textCountMinusOne = 32767;
  Opened s(f.build());
  s.stream.section();
  EXPECT_EQ(s.stream.pages().size(), 1u);  // the walk completed
  s.read_all();
  EXPECT_TRUE(s.stream.at_end());
  EXPECT_EQ(s.host.cells, 3 * 3);
}

// A column section that declares 32767 blocks in a file that ends inside
// its first block: the walk passes over 10 million bytes at end of data,
// each fetch a host seek and read, and completes, since the header's block
// count is then reached.
TEST(ResourceBounds, HugeBlockCountInAShortFile) {
  File f = Sheet().number(1, 1, 1.0).file();
  f.sections[0].blockCount = 32767;
  f.header.blockCount = 32767;
  Image img = f.build();
  img.cut(img.at.sections[0].blocks[0].head + 50);
  Opened s(img);
  s.stream.section();
  EXPECT_EQ(s.stream.pages().size(), 1u);
  s.read_all();
  EXPECT_TRUE(s.stream.at_end());
  EXPECT_EQ(s.host.cells, 2 * 2);
  EXPECT_EQ(s.host.emptyCells, 3);  // all but the one value: corner and labels are empty
}

// Past the end of a short file, the walk's fetches find nothing: once the
// host has said end of file it is not asked again until the next seek, so
// the host calls stay bounded by what the file holds.
TEST(ResourceBounds, FetchesPastTheEndOfAShortFileAskTheHostOnce) {
  File f = Sheet().number(1, 1, 1.0).file();
  f.sections[0].blockCount = 32767;
  f.header.blockCount = 32767;
  Image img = f.build();
  img.cut(img.at.sections[0].blocks[0].head + 50);
  Opened s(img);
  s.file->logging = true;
  s.stream.section();
  EXPECT_LE(s.file->log.size(), 8u);
}

// A column range that lies wholly above the last column of a sheet of 32767
// rows: nothing is handed over, and the one call reports the end.
TEST(ResourceBounds, ARangeAboveEveryColumnEndsAtOnce) {
  File f = Sheet().number(1, 1, 1.0).file();
  f.header.extentCol = 32766;
  f.header.extentRow = 32767;
  Opened s(f.build());
  s.stream.section();
  s.host.range = VW_RANGE(32767, 32767);
  s.stream.read();
  EXPECT_TRUE(s.stream.at_end());
  EXPECT_EQ(s.host.cells, 0);
}

}  // namespace
