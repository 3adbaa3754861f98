// The per-stream block after open and after the index build: the fields a
// host cannot see (pending index start, offsets, widths, read size, the
// page in hand) and the page lookup.
#include <gtest/gtest.h>
#include <fcsfixture/fixture.h>

#include <cstring>
#include <vector>

#include "fcs/reader.h"
#include "filter/fcs_proc.h"
#include "faulty_file.h"

namespace fcs {
namespace {

// Output routines that record the page traffic of the one stream under test.
struct PageLog {
  // Pages in the order they were handed over, so the index is the page number that load_page gets.
  std::vector<std::vector<uint32_t>> saved;
  // The page numbers asked for, in order, with failed loads among them.
  std::vector<uint32_t> loads;
  bool failLoads = false;
};
PageLog *g_pages = nullptr;  // the test's recorder; the routines have no other way in

intptr_t save_page(intptr_t page, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  auto *p = reinterpret_cast<const uint32_t *>(page);
  // Copies the 64 entries, as the pointer refers to a page the block may fill again.
  g_pages->saved.emplace_back(p, p + 64);
  return 0;
}
intptr_t load_page(intptr_t number, intptr_t page, intptr_t, intptr_t, intptr_t, intptr_t) {
  // Noted before the outcome is decided, so tests can count the failed requests as well.
  g_pages->loads.push_back(static_cast<uint32_t>(number));
  if (g_pages->failLoads || number >= static_cast<intptr_t>(g_pages->saved.size()))
    return 0xFFFFFFFF;
  std::memcpy(reinterpret_cast<void *>(page), g_pages->saved[number].data(), 256);
  return 0;
}

// One stream on the linked objects over a memory file.
class Opened {
 public:
  // The recorder and both page routines are in place before the stream is opened. The result is
  // stored and not checked here, so a test can assert on it.
  explicit Opened(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
    g_pages = &pages;
    p = VwAllocProc();
    VwLocalUp(file.vw(), &wrapper, p);
    VwSetSoRtn(SO_SAVE_TABLE_PAGE, save_page, p);
    VwSetSoRtn(SO_LOAD_TABLE_PAGE, load_page, p);
    result = VwStreamOpen(wrapper, FCS_FILE_TYPE_ID, 0, nullptr, p);
  }
  // The wrapper is taken down before the block is freed, and file is a member, so it outlives
  // both. Clearing g_pages last keeps the routines from holding a pointer to a dead recorder.
  ~Opened() {
    VwBlockFile *b;
    VwLocalDown(wrapper, &b, 0);
    VwFreeProc(p);
    g_pages = nullptr;
  }
  // The first call after an open builds the index and hands over its pages; a later call finds it
  // built.
  void section() { VwStreamSection(wrapper, p); }

  fcstest::FaultyFile file;
  PageLog pages;
  FcsProc *p = nullptr;
  VwCharFile *wrapper = nullptr;
  int32_t result = 0;
};

TEST(Block, OpenSetsPositionAndPendingIndexStart) {
  Opened s(fcsfixture::Sheet().number(1, 1, 2.0).build().bytes);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(s.p->save.curRow, 0);
  EXPECT_EQ(s.p->save.curCol, 0);
  // Opening only notes where the index build has to start. The build waits for the first section
  // call, which sets this back to 0.
  EXPECT_EQ(s.p->pendingInitPos, 514u);
  EXPECT_EQ(s.p->colRecPos, 514u);
  EXPECT_EQ(xbtell(s.p->reader), 514u);
  s.section();
  EXPECT_EQ(s.p->pendingInitPos, 0u);
  EXPECT_EQ(s.p->indexState, IndexState::Built);
  EXPECT_EQ(s.p->reader.readSize, 64);
  size_t pagesAfterFirst = s.pages.saved.size();
  s.section();  // announces again, builds nothing
  EXPECT_EQ(s.pages.saved.size(), pagesAfterFirst);
}

struct HeaderCase {
  const char *what;
  // Header bytes to overwrite, by offset. Offsets 28 and 29 are the low and high byte of the
  // stored text count, which is one less than the real one.
  std::map<uint16_t, uint8_t> raw;
  int16_t textCount;
  uint8_t recordSize;
  uint8_t defaultWidth;
};

TEST(Block, HeaderFieldsTakenAsTheyStand) {
  // The stored count is raised by one in 16 bits, so 0xFFFF gives 0 and 32767 wraps to -32768.
  // Versions above 6 take 14-byte records, and the width is held between 6 and 20.
  const HeaderCase cases[] = {
      {"text count -1 gives 0", {{28, 0xFF}, {29, 0xFF}}, 0, 12, 10},
      {"text count 0 gives 1", {{28, 0}, {29, 0}}, 1, 12, 10},
      {"text count 32767 wraps", {{28, 0xFF}, {29, 0x7F}}, -32768, 12, 10},
      {"version 6: 12-byte records", {{30, 6}}, 0, 12, 10},
      {"version 7: 14-byte records", {{30, 7}}, 0, 14, 10},
      {"version 255", {{30, 255}}, 0, 14, 10},
      {"only the low byte of 0x0106 counts", {{30, 6}, {31, 1}}, 0, 12, 10},
      {"width 0 raised", {{296, 0}}, 0, 12, 6},
      {"width 5 raised", {{296, 5}}, 0, 12, 6},
      {"width 20 kept", {{296, 20}}, 0, 12, 20},
      {"width 21 lowered", {{296, 21}}, 0, 12, 20},
  };
  for (const HeaderCase &c : cases) {
    fcsfixture::File f = fcsfixture::Sheet().file();
    f.header.raw = c.raw;
    // Cases that don't set the count themselves store -1, which is a text count of 0.
    if (!c.raw.count(28)) f.header.textCountMinusOne = -1;
    Opened s(f.build().bytes);
    ASSERT_EQ(s.result, 0) << c.what;
    EXPECT_EQ(s.p->textCount, c.textCount) << c.what;
    EXPECT_EQ(s.p->recordSize, c.recordSize) << c.what;
    EXPECT_EQ(s.p->defaultWidth, c.defaultWidth) << c.what;
  }
}

TEST(Block, ExtentsRaiseTheLastColumnAndRow) {
  fcsfixture::File f = fcsfixture::Sheet().size(4, 10).file();
  // An extent counts only if it is larger: 25 raises the last column above the 10 columns, while
  // -3 leaves the last row at 4. colCount itself is not changed.
  f.header.extentCol = 25;
  f.header.extentRow = -3;
  Opened s(f.build().bytes);
  EXPECT_EQ(s.p->colCount, 10);
  EXPECT_EQ(s.p->lastCol, 25);
  EXPECT_EQ(s.p->lastRow, 4);
}

TEST(Block, WidthsForEveryColumnUpTo768) {
  Opened s(fcsfixture::Sheet()
               .defaultWidth(9)
               .width(0, 3)
               .width(1, 12)
               .width(2, 30)
               .size(1, 2)
               .build()
               .bytes);
  s.section();
  // Widths in column records get the same limits as the default: 3 becomes 6 and 30 becomes 20.
  // Columns without a record take the default of 9.
  EXPECT_EQ(s.p->colWidth[0], 6);
  EXPECT_EQ(s.p->colWidth[1], 12);
  EXPECT_EQ(s.p->colWidth[2], 20);
  for (int c = 3; c < kColumnWidths; ++c) ASSERT_EQ(s.p->colWidth[c], 9) << c;
}

TEST(Block, ColumnRecordsAbove768KeepNoWidthButCountTheirLabels) {
  fcsfixture::Sheet sheet;
  sheet.size(1, 800).width(768, 15).width(790, 7);
  sheet.columnLabel(799, {"far"});
  auto img = sheet.build();
  Opened s(img.bytes);
  s.section();
  EXPECT_EQ(s.p->indexState, IndexState::Built);
  // Column 768 is the last with a slot. The record for 790 must still be read, though its width
  // has nowhere to go.
  EXPECT_EQ(s.p->colWidth[768], 15);
  EXPECT_EQ(s.p->rowRecPos, img.at.rowRecords);  // every label length was summed
}

TEST(Block, NoTextDirectory) {
  Opened s(fcsfixture::Sheet().number(1, 1, 1.0).build().bytes);
  s.section();
  // All ones marks an absent position, since 0 would be a valid file offset.
  EXPECT_EQ(s.p->textRecPos, 0xFFFFFFFFu);
  EXPECT_EQ(s.p->textPoolPos, 0xFFFFFFFFu);
  EXPECT_EQ(s.p->firstTextRow, 0);
  EXPECT_EQ(s.p->firstTextCol, 0);
  EXPECT_EQ(s.p->save.textPos, 0xFFFFFFFFu);
}

TEST(Block, SectionStartsRecorded) {
  auto img = fcsfixture::Sheet()
                 .columnLabel(1, {"a"})
                 .rowLabel(1, {"b"})
                 .number(1, 1, 1.0)
                 .text(2, 1, "t")
                 .build();
  Opened s(img.bytes);
  s.section();
  EXPECT_EQ(s.p->colTextPos, img.at.columnLabels);
  EXPECT_EQ(s.p->rowRecPos, img.at.rowRecords);
  EXPECT_EQ(s.p->rowTextPos, img.at.rowLabels);
  EXPECT_EQ(s.p->textRecPos, img.at.textDirectory);
  EXPECT_EQ(s.p->textPoolPos, img.at.textPool);
  EXPECT_EQ(s.p->firstTextRow, 2);
  EXPECT_EQ(s.p->firstTextCol, 1);
}

TEST(Block, BlocksPerColumnFollowsTheLastRow) {
  // The results fit (lastRow - 1) / 16 + 1 with division toward zero: 17 gives 16 / 16 + 1 = 2,
  // -14 gives 0 + 1 = 1 and -15 gives -1 + 1 = 0.
  const std::pair<int16_t, int16_t> cases[] = {{16, 1},       {17, 2},  {0, 1},
                                               {32767, 2048}, {-14, 1}, {-15, 0}};
  for (auto [lastRow, expected] : cases) {
    fcsfixture::File f = fcsfixture::Sheet().file();
    f.rows.clear();  // no row records: the count alone gives a negative last row
    // The last row is the larger of count and extent, so a negative one needs both to be negative.
    // Otherwise the count is -1 and the extent decides.
    f.header.rowCount = lastRow < 0 ? lastRow : int16_t{-1};
    f.header.extentRow = lastRow;
    Opened s(f.build().bytes);
    s.section();
    EXPECT_EQ(s.p->blocksPerColumn, expected) << lastRow;
  }
}

TEST(Block, FailedFramingBehindTheRowsKeepsWhatCameBefore) {
  fcsfixture::File f = fcsfixture::Sheet().size(2, 2).width(1, 12).file();
  // Spoils the framing of the row labels, which come after the column widths and row records have
  // been taken in.
  f.rowLabelsFraming.mark = 0xFB;
  auto img = f.build();
  Opened s(img.bytes);
  s.section();
  EXPECT_EQ(s.p->indexState, IndexState::Failed);
  EXPECT_EQ(s.p->colWidth[1], 12);
  EXPECT_EQ(s.p->colTextPos, img.at.columnLabels);
  EXPECT_EQ(s.p->rowRecPos, img.at.rowRecords);
  EXPECT_TRUE(s.pages.saved.empty());
  EXPECT_EQ(s.p->reader.readSize, 512);
  // The pending start is cleared after a failed build as well, so only indexState tells failure
  // from success.
  EXPECT_EQ(s.p->pendingInitPos, 0u);
}

TEST(Block, LastPageSlotsBehindTheTableAreEmpty) {
  // lastCol 3, two blocks per column, one block in column 2.
  fcsfixture::Sheet sheet;
  sheet.size(20, 3).number(1, 2, 5.0);
  auto img = sheet.build();
  Opened s(img.bytes);
  s.section();
  ASSERT_EQ(s.pages.saved.size(), 1u);
  std::vector<uint32_t> expected(64, 0xFFFFFFFFu);
  // Each column has two slots, so row 1 of column 2 has entry (2 - 1) * 2 + 0 = 2. The table ends
  // after 3 * 2 = 6 entries, and slots 6 to 63 are filler.
  expected[2] = img.at.sections[0].blocks[0].firstRecord;
  EXPECT_EQ(s.pages.saved[0], expected);
  EXPECT_EQ(s.p->loadedPage, 0u);
}

TEST(Block, TableOfExactly64EntriesHandsOverAnEmptyLastPage) {
  fcsfixture::Sheet sheet;
  // One row needs one block per column, so 64 columns fill page 0 exactly. The page begun after it
  // is handed over too, with nothing in it.
  sheet.size(1, 64);
  Opened s(sheet.build().bytes);
  s.section();
  ASSERT_EQ(s.pages.saved.size(), 2u);
  EXPECT_EQ(s.pages.saved[1], std::vector<uint32_t>(64, 0xFFFFFFFFu));
  EXPECT_EQ(s.p->loadedPage, 1u);
}

TEST(Block, PageLookupAsksTheHostOnlyForAnotherPage) {
  fcsfixture::Sheet sheet;
  sheet.size(1, 130).number(1, 64, 1.0).number(1, 65, 2.0);  // entries 63 and 64
  auto img = sheet.build();
  Opened s(img.bytes);
  s.section();
  ASSERT_EQ(s.pages.saved.size(), 3u);
  // 130 entries take pages of 64, 64 and 2. The last one built is still in hand, so entry 63 on
  // page 0 needs a load.
  EXPECT_EQ(s.p->loadedPage, 2u);
  uint32_t entry = 0;
  EXPECT_EQ(GetTablePos(63, &entry, s.p), 0);
  EXPECT_EQ(entry, img.at.sections[0].blocks[0].firstRecord);
  EXPECT_EQ(GetTablePos(62, &entry, s.p), 0);
  EXPECT_EQ(entry, 0xFFFFFFFFu);
  // Entries 63 and 62 share page 0, so two lookups cost one load. Entry 64 is the first on page 1
  // and costs the second.
  EXPECT_EQ(s.pages.loads, (std::vector<uint32_t>{0}));
  EXPECT_EQ(GetTablePos(64, &entry, s.p), 0);
  EXPECT_EQ(entry, img.at.sections[1].blocks[0].firstRecord);
  EXPECT_EQ(s.pages.loads, (std::vector<uint32_t>{0, 1}));
}

TEST(Block, FailedPageLoadIsForgottenAndAskedAgain) {
  fcsfixture::Sheet sheet;
  sheet.size(1, 130).number(1, 1, 1.0);
  Opened s(sheet.build().bytes);
  s.section();
  s.pages.failLoads = true;
  // A marker value, to show that a failed lookup leaves the caller's variable alone.
  uint32_t entry = 7;
  EXPECT_EQ(GetTablePos(0, &entry, s.p), -1);
  EXPECT_EQ(GetTablePos(0, &entry, s.p), -1);
  // Two requests for page 0: the failed load must not be remembered as the page in hand, or the
  // second lookup would answer from a page that never arrived.
  EXPECT_EQ(s.pages.loads, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(entry, 7u);
  s.pages.failLoads = false;
  EXPECT_EQ(GetTablePos(0, &entry, s.p), 0);
  EXPECT_NE(entry, 0xFFFFFFFFu);
}

TEST(Block, EntriesBeyondSixteenBitPageNumbersFailWithoutAskingTheHost) {
  Opened s(fcsfixture::Sheet().build().bytes);
  s.section();
  uint32_t entry = 0;
  // 4194304 / 64 = 65536, one more than a 16-bit page number can hold. Cut to 16 bits it would
  // become page 0 and give a wrong entry.
  EXPECT_EQ(GetTablePos(4194304, &entry, s.p), -1);
  EXPECT_EQ(GetTablePos(-1, &entry, s.p), -1);
  EXPECT_TRUE(s.pages.loads.empty());
}

TEST(Block, TextSearchBeforeTheCursorRestartsFromRecordZero) {
  auto img = fcsfixture::Sheet().text(1, 1, "first").text(3, 2, "second").build();
  Opened s(img.bytes);
  s.section();
  // Puts the cell position into the block and runs the lookup. The text cursor is carried over
  // from one call to the next, which is what this test depends on.
  auto locate = [&](int16_t row, int16_t col) {
    s.p->save.curRow = row;
    s.p->save.curCol = col;
    return fcs_goto_cell(s.p);
  };
  ASSERT_EQ(locate(3, 2), CellText);
  EXPECT_EQ(s.p->save.textIndex, 1);
  EXPECT_EQ(locate(4, 1), CellNone);  // runs off the end of the directory
  // The index now equals the number of records, while textRow still names the row of the last one
  // read.
  EXPECT_EQ(s.p->save.textIndex, 2);
  EXPECT_EQ(s.p->save.textRow, 3);
  ASSERT_EQ(locate(1, 1), CellText);  // before the cursor: from record 0 again
  EXPECT_EQ(s.p->save.textIndex, 0);
  EXPECT_EQ(s.p->cellPos, img.at.textEntryOf(1, 1));
}

}  // namespace
}  // namespace fcs
