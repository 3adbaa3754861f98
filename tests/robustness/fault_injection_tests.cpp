// A host whose operations fail: every read, seek, tell and page load of the
// reference host fails in turn at each call index, and reads deliver one
// byte at a time. Each life of the stream must end (the host answers stop
// at BreakEnd and after every third cell), every cell of the grid must be
// handed over once, and a failed page load must give the empty cell, never
// the cell of another page.
#include <gtest/gtest.h>
#include <fcsfixture/fixture.h>
#include <fcshost/host.h>
#include <fcshost/trace.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faulty_file.h"
#include "faulty_pages.h"
#include "linked_filter.h"

namespace {

using fcsfixture::CellRecord;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Sheet;

const std::string kEmptyCell =
    "SODataCell kind=9 class=0 flags=0 param=0 mark=0 value=0x0000000000000000";

// Answers stop after every third cell and at the end.
struct StopEveryThird : fcshost::Receiver {
  int cellBreaks = 0;
  bool on_break(int code) override { return code == BreakEnd || ++cellBreaks % 3 == 0; }
  std::optional<VwRangeRecord> column_range(intptr_t) override { return VW_RANGE(0, INT16_MAX); }
};

// One hand-over as the trace shows it (a text with its further pieces), and
// whether a page load failed since the hand-over before.
struct Cell {
  std::string lines;
  bool afterFailedLoad = false;
};

// What one life of a stream gave.
struct Life {
  int32_t opened = 0;
  bool ended = false;
  std::vector<Cell> cells;
  bool everyCellThenOneBreak = true;
  size_t reads = 0, seeks = 0, tells = 0, loads = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

Life parse(const std::string& trace) {
  Life life;
  bool failedLoad = false;
  bool awaitingBreak = false;
  for (const std::string& line : lines_of(trace)) {
    if (line.starts_with("SODataCell") || line.starts_with("SOTextCell")) {
      if (awaitingBreak) life.everyCellThenOneBreak = false;
      life.cells.push_back({line, failedLoad});
      failedLoad = false;
      awaitingBreak = true;
    } else if (line.starts_with("SOMoreText")) {
      if (life.cells.empty() || !awaitingBreak) life.everyCellThenOneBreak = false;
      if (!life.cells.empty()) life.cells.back().lines += "\n" + line;
    } else if (line.starts_with("SOLoadTablePage") && line.ends_with("-> fail")) {
      failedLoad = true;
    } else if (line.starts_with("SOBreak 4")) {
      if (!awaitingBreak) life.everyCellThenOneBreak = false;
      awaitingBreak = false;
    } else if (line.starts_with("SOBreak 2")) {
      if (awaitingBreak) life.everyCellThenOneBreak = false;
    }
  }
  return life;
}

// How the page store fails: the nth load (0 never), once or from then on.
struct LoadFaults {
  uint32_t at = 0;
  bool fromThenOn = false;
};

// Open, start the section and read to the end, with the host failing as
// planned. The number of read calls is bounded, so a filter that never
// reports the end fails the test instead of hanging it.
Life live(const Image& img, const fcstest::FaultPlan& faults, LoadFaults loadFaults = {}) {
  fcstest::FaultyFile file(img.bytes);
  file.set_faults(faults);
  StopEveryThird answers;
  fcshost::TraceRecorder trace(&answers);
  auto owned = fcstest::faulty_pages(loadFaults.at, loadFaults.fromThenOn);
  fcstest::FaultyPages& pages = *owned;
  fcshost::Stream stream(fcstest::linked_filter(), file, trace, std::move(owned));

  int32_t opened = stream.open();
  stream.section();
  trace.take();  // the reads alone from here
  const int maxCalls = 4 * (static_cast<int>(img.bytes.size()) + 100);
  for (int calls = 0; !stream.at_end() && calls < maxCalls; ++calls) stream.read();

  Life life = parse(trace.text());
  life.opened = opened;
  life.ended = stream.at_end();
  life.loads = pages.loads();
  life.reads = fcstest::count_ops(file.log, "read");
  life.seeks = fcstest::count_ops(file.log, "seek");
  life.tells = fcstest::count_ops(file.log, "tell");
  return life;
}

// Labels of one and two parts, numbers of three display classes, texts and
// empty cells, with 12-byte records.
Image labelled_sheet() {
  return Sheet()
      .columnLabel(1, {"Price"})
      .columnLabel(3, {"Jan", "1995"})
      .rowLabel(2, {"North"})
      .number(1, 1, 9.5)
      .number(1, 2, -2.25, 0x06, 0x02)
      .number(2, 3, 1e6, 0x08, 0x0F)
      .text(2, 1, "n/a")
      .text(3, 3, "last")
      .build();
}

// 14-byte records: a date, a time, an infinity, a value marked as text with
// its extension item, and a text of two pieces.
Image dated_sheet() {
  CellRecord infinity = CellRecord::number(0);
  infinity.value = CellRecord::highBytes(0xF0, 0x7F);
  CellRecord marked = CellRecord::number(0);
  marked.flags = 0x90;
  marked.value = CellRecord::highBytes(0xF8, 0x7F);
  File f = Sheet()
               .version(7)
               .number(1, 1, 35000.0, 0, 0, 0x08)
               .number(2, 1, 0.75, 0, 0, 0x80)
               .cell(3, 1, infinity)
               .cell(1, 2, marked)
               .text(1, 2, "marked")
               .text(4, 2, std::string(150, 'x'))
               .file();
  f.sections[1].blocks[0].extensions[0] = fcsfixture::ExtensionItem::sized(2, 3, 4, 5);
  return f.build();
}

// 40 columns of 20 rows: two entries per column, two pages of the position
// table, so every row of the read crosses from one page to the other.
Image two_page_sheet() {
  Sheet s;
  s.size(20, 40);
  for (int16_t col = 1; col <= 40; col += 3) s.number(static_cast<int16_t>(col % 20 + 1), col, col);
  s.number(18, 33, 33.5).text(19, 40, "end");
  return s.build();
}

struct NamedSheet {
  const char* name;
  Image (*build)();
};

class FaultInjection : public ::testing::TestWithParam<NamedSheet> {
 protected:
  void SetUp() override {
    img = GetParam().build();
    clean = live(img, {});
    ASSERT_EQ(clean.opened, 0);
    ASSERT_TRUE(clean.ended);
    ASSERT_TRUE(clean.everyCellThenOneBreak);
  }

  // Every life ends, and a stream that was opened hands over every cell of
  // the grid exactly once, each followed by one BreakCell.
  void expect_whole_grid(const Life& life) {
    EXPECT_TRUE(life.ended);
    EXPECT_TRUE(life.everyCellThenOneBreak);
    EXPECT_EQ(life.cells.size(), life.opened == 0 ? clean.cells.size() : 0u);
  }

  // Cells whose page load failed are empty; every other cell is the one of
  // the read without faults.
  void expect_clean_cells_but_failed_loads(const Life& life) {
    ASSERT_EQ(life.cells.size(), clean.cells.size());
    for (size_t i = 0; i < life.cells.size(); ++i) {
      SCOPED_TRACE("cell " + std::to_string(i));
      EXPECT_EQ(life.cells[i].lines,
                life.cells[i].afterFailedLoad ? kEmptyCell : clean.cells[i].lines);
    }
  }

  Image img;
  Life clean;
};

// Sweeps over the file operations: one life per call index, so on sheets
// of a few dozen reads.
class FileFaults : public FaultInjection {};
// Page loads fail, and reads of one byte, on every sheet.
class PageFaults : public FaultInjection {};

TEST_P(FileFaults, EachReadFailingInTurn) {
  ASSERT_GT(clean.reads, 0u);
  for (uint32_t n = 1; n <= clean.reads + 1; ++n) {
    for (bool fromThenOn : {false, true}) {
      // A failed read may report any count; the filter must not believe it.
      for (uint32_t reported : {0u, 60000u}) {
        SCOPED_TRACE("read " + std::to_string(n) + (fromThenOn ? " on" : "") + " reports " +
                     std::to_string(reported));
        fcstest::FaultPlan plan;
        plan.failReadAt = n;
        plan.failFromThenOn = fromThenOn;
        plan.countOnFailedRead = reported;
        expect_whole_grid(live(img, plan));
      }
    }
  }
}

TEST_P(FileFaults, EachSeekFailingInTurn) {
  ASSERT_GT(clean.seeks, 0u);
  for (uint32_t n = 1; n <= clean.seeks + 1; ++n) {
    for (bool fromThenOn : {false, true}) {
      SCOPED_TRACE("seek " + std::to_string(n) + (fromThenOn ? " on" : ""));
      fcstest::FaultPlan plan;
      plan.failSeekAt = n;
      plan.failFromThenOn = fromThenOn;
      expect_whole_grid(live(img, plan));
    }
  }
}

// The stream never asks for the position, so a failing tell changes nothing.
TEST_P(PageFaults, TellFailing) {
  EXPECT_EQ(clean.tells, 0u);
  fcstest::FaultPlan plan;
  plan.failTellAt = 1;
  plan.failFromThenOn = true;
  Life life = live(img, plan);
  expect_whole_grid(life);
  expect_clean_cells_but_failed_loads(life);
}

TEST_P(PageFaults, EachPageLoadFailingInTurn) {
  for (uint32_t n = 1; n <= clean.loads + 1; ++n) {
    for (bool fromThenOn : {false, true}) {
      SCOPED_TRACE("load " + std::to_string(n) + (fromThenOn ? " on" : ""));
      Life life = live(img, {}, {n, fromThenOn});
      expect_whole_grid(life);
      expect_clean_cells_but_failed_loads(life);
      bool failed = std::any_of(life.cells.begin(), life.cells.end(),
                                [](const Cell& c) { return c.afterFailedLoad; });
      EXPECT_EQ(failed, n <= clean.loads);
    }
  }
}

TEST_P(PageFaults, ReadsOfOneByteGiveTheSameCells) {
  fcstest::FaultPlan plan;
  plan.maxReadBytes = 1;
  Life life = live(img, plan);
  expect_whole_grid(life);
  expect_clean_cells_but_failed_loads(life);
}

const NamedSheet kLabelled{"labelled", labelled_sheet};
const NamedSheet kDated{"dated", dated_sheet};
const NamedSheet kTwoPages{"two_pages", two_page_sheet};
auto sheet_name = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Sheets, FileFaults, ::testing::Values(kLabelled, kDated), sheet_name);
INSTANTIATE_TEST_SUITE_P(Sheets, PageFaults, ::testing::Values(kLabelled, kDated, kTwoPages),
                         sheet_name);

// The two-page sheet does need its pages back: one load per crossing.
TEST(FaultInjectionSheets, TheTwoPageSheetLoadsPagesWhileReading) {
  Life life = live(two_page_sheet(), {});
  EXPECT_GE(life.loads, 20u);
}

}  // namespace
