// The reader keeps the row labels (column 0) ahead of a range of columns
// that begins later by asking the filter for column 0 alone and then for
// the range, row after row: the columns between are never handed over.
#include "linked_filter.h"

#include <fcsfixture/fixture.h>
#include <fcshost/trace.h>
#include <fcssheet/charset.h>
#include <fcssheet/reader.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fcssheet {
namespace {

// Writes "row:col=text" for each cell, as the rows arrive.
class Collect final : public SheetSink {
 public:
  void begin(const SheetLayout& layout) override {
    for (const Column& c : layout.columns) seen += c.name + " ";
    seen += "|";
  }
  void row_begin(int32_t row) override { row_ = row; }
  void cell(int32_t column, const Cell& cell) override {
    seen += " " + std::to_string(row_) + ":" + std::to_string(column) + "=";
    if (cell.type == CellType::Text) seen += std::string(cell.text);
    if (cell.type == CellType::Number) seen += std::to_string(static_cast<int>(cell.value));
  }
  void row_end() override { seen += ";"; }
  void end() override {}
  std::string seen;

 private:
  int32_t row_ = 0;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(LabelColumn, IsReadInACallOfItsOwnAndTheColumnsBetweenAreSkipped) {
  fcsfixture::Sheet s;
  s.columnLabel(4, {"D"}).columnLabel(5, {"E"});
  s.rowLabel(1, {"one"}).rowLabel(2, {"two"}).rowLabel(3, {"three"});
  for (int16_t row = 1; row <= 3; ++row)
    for (int16_t col = 1; col <= 6; ++col) s.number(row, col, row * 10 + col);
  auto file = fcshost::BlockFile::from_memory(s.build().bytes);

  ReadOptions options;
  options.rows = {2, 3};
  options.columns = {4, 5};
  options.keepLabelRow = true;
  options.keepLabelColumn = true;
  const Charset charset = Charset::cp437();
  SheetReader reader(options, charset);
  fcshost::TraceRecorder trace(&reader);
  fcshost::Stream stream(fcstest::linked_filter(), *file, trace);
  ASSERT_EQ(stream.open(), 0);
  stream.section();
  const FcsSave corner = stream.save();
  reader.find_extent(stream, corner);

  trace.take();
  stream.restore(corner);
  Collect sink;
  SheetLayout layout;
  reader.begin_delivery(sink, layout);
  sink.begin(layout);
  reader.run(stream);

  EXPECT_EQ(sink.seen,
            "C0 C4 C5 | 0:0= 0:4=D 0:5=E; 2:0=two 2:4=24 2:5=25; 3:0=three 3:4=34 3:5=35;");
  const std::string calls = trace.take();
  // Row 0 to row 3, each in two calls; the rows before 2 are read but not kept.
  EXPECT_EQ(count(calls, "SOQuery 1 -> 0..0\n"), 4u) << calls;
  EXPECT_EQ(count(calls, "SOQuery 1 -> 4..5\n"), 4u) << calls;
  EXPECT_EQ(count(calls, "SOBreak 4"), 12u) << "three cells a row, none of columns 1 to 3 or 6";
}

}  // namespace
}  // namespace fcssheet
