// The read loop: row-major order within the host's column range, a break
// after every cell, stop and go on, the end of the sheet.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace readertest;
using fcsfixture::Image;
using fcsfixture::Sheet;

// Labels sit in row 0 and column 0, which makes a grid of 3 rows by 3 columns. Cell (2, 2) is
// never set, so it has to come out empty, like the corner (0, 0).
Image fruit() {
  return Sheet()
      .columnLabel(1, {"Qty"})
      .columnLabel(2, {"Price"})
      .rowLabel(1, {"Apples"})
      .number(1, 1, 3.0)
      .number(1, 2, 0.5)
      .rowLabel(2, {"Pears"})
      .text(2, 1, "none")
      .build();
}

// Row-major order, one source line per row. Column labels carry mark 2, row labels the default
// mark 0.
const std::vector<std::string> kFruitCells = {kEmpty,         text("Qty", 2), text("Price", 2),  //
                                              text("Apples"), number(3.0),    number(0.5),       //
                                              text("Pears"),  text("none"),   kEmpty};

// Pairs each hand-over with a break answered 0; a trace that ends in a stop needs its last line
// replaced.
std::vector<std::string> with_breaks(const std::vector<std::string>& cells) {
  std::vector<std::string> out;
  for (const std::string& c : cells) {
    out.push_back(c);
    out.push_back(kCellBreak);
  }
  return out;
}

TEST(ReadLoop, TheWholeSheetRowByRowEachCellFollowedByABreak) {
  Host host(fruit());
  // One query line is expected, because the default answers never stop at a cell and a single read
  // call covers the sheet.
  std::vector<std::string> expected = {"SOQuery 1 -> 0..32767"};
  for (const std::string& line : with_breaks(kFruitCells)) expected.push_back(line);
  expected.push_back(kEndStop);
  EXPECT_EQ(lines(host.read_all()), expected);
}

TEST(ReadLoop, AHostThatLeavesTheRangeUnwrittenGetsTheWholeSheet) {
  Host host(fruit());
  host.answers.range = std::nullopt;
  std::string got = host.read_all();
  EXPECT_EQ(lines(got).at(0), "SOQuery 1 -> unwritten");
  EXPECT_EQ(cells(got), kFruitCells);
}

// Rows 0 to 2 times columns 1 to 3 give nine cells. The 8.0 in column 4 lies just past the range
// and must not appear.
TEST(ReadLoop, OnlyColumnsInTheRangeAreVisited) {
  Image img = Sheet()
                  .size(2, 4)
                  .number(1, 1, 1.0)
                  .number(1, 3, 3.0)
                  .number(2, 4, 8.0)
                  .text(2, 2, "b")
                  .build();
  Host host(img);
  host.answers.range = VW_RANGE(1, 3);
  EXPECT_EQ(cells(host.read_all()),
            (std::vector<std::string>{kEmpty, kEmpty, kEmpty, number(1.0), kEmpty, number(3.0),
                                      kEmpty, text("b"), kEmpty}));
}

// The second read must still yield all nine cells from the corner on, which shows that the empty
// range left the position alone.
TEST(ReadLoop, AnEmptyRangeReportsTheEndOnceAndMovesNothing) {
  Host host(fruit());
  ASSERT_EQ(host.open(), 0);
  host.section();
  host.answers.range = VW_RANGE(2, 1);
  host.answers.refuseEnd = 5;  // its answer is not consulted
  EXPECT_EQ(lines(host.read()), (std::vector<std::string>{"SOQuery 1 -> 2..1", "SOBreak 2 -> 0"}));
  host.answers.range = VW_RANGE(0, 2);
  host.answers.refuseEnd = 0;
  EXPECT_EQ(cells(host.read()), kFruitCells);
}

// The last column is 2, so no row has a cell in 3..9.
TEST(ReadLoop, ARangeBeyondTheLastColumnHandsNothingOver) {
  Host host(fruit());
  host.answers.range = VW_RANGE(3, 9);
  EXPECT_EQ(lines(host.read_all()), (std::vector<std::string>{"SOQuery 1 -> 3..9", kEndStop}));
}

TEST(ReadLoop, AStopReturnsAndTheNextCallGoesOnWithTheNextCell) {
  Host host(fruit());
  ASSERT_EQ(host.open(), 0);
  host.section();
  host.answers.stopEvery = 5;
  std::vector<std::string> first = lines(host.read());
  std::vector<std::string> expected = {"SOQuery 1 -> 0..32767"};
  std::vector<std::string> fiveCells = with_breaks({kFruitCells.begin(), kFruitCells.begin() + 5});
  expected.insert(expected.end(), fiveCells.begin(), fiveCells.end());
  // The fifth cell's break is the one answered with stop.
  expected.back() = kCellStop;
  EXPECT_EQ(first, expected);
  // The break count runs on across calls: the four cells left are breaks 6 to 9, none divisible by
  // 5, so this read reaches the end.
  EXPECT_EQ(cells(host.read()),
            std::vector<std::string>(kFruitCells.begin() + 5, kFruitCells.end()));
}

TEST(ReadLoop, TheEndIsReportedUntilTheHostStops) {
  Host host(fruit());
  host.answers.refuseEnd = 3;
  std::vector<std::string> got = lines(host.read_all());
  // No query line stands between the refusals, so the repeated reports come from one read call.
  EXPECT_EQ(std::vector<std::string>(got.end() - 5, got.end()),
            (std::vector<std::string>{kCellBreak, "SOBreak 2 -> 0", "SOBreak 2 -> 0",
                                      "SOBreak 2 -> 0", kEndStop}));
  // A call after the end reports it at once.
  EXPECT_EQ(lines(host.read()), (std::vector<std::string>{"SOQuery 1 -> 0..32767", kEndStop}));
}

// The largest row number ends like any other: after the last column of row
// 32767 the end is reported, and no row becomes negative.
TEST(ReadLoop, ASheetEndingAtRow32767Ends) {
  // The label alone stretches the sheet to 32768 rows, 0 to 32767.
  Image img = Sheet().rowLabel(32767, {"last"}).build();
  {
    Host host(img);
    host.answers.range = VW_RANGE(5, 5);  // visits every row, hands nothing over
    EXPECT_EQ(lines(host.read_all()), (std::vector<std::string>{"SOQuery 1 -> 5..5", kEndStop}));
    // A signed 16-bit row stepped past 32767 would wrap to -32768 and show up here.
    EXPECT_GE(host.stream.save().curRow, 0);
    EXPECT_EQ(lines(host.read()), (std::vector<std::string>{"SOQuery 1 -> 5..5", kEndStop}));
  }
  {
    Host host(img);
    host.answers.range = VW_RANGE(0, 0);
    std::vector<std::string> got = cells(host.read_all());
    // Column 0 alone gives one cell per row.
    ASSERT_EQ(got.size(), 32768u);
    EXPECT_EQ(got.back(), text("last"));
    EXPECT_GE(host.stream.save().curRow, 0);
    EXPECT_EQ(lines(host.read()), (std::vector<std::string>{"SOQuery 1 -> 0..0", kEndStop}));
  }
}

}  // namespace
