// Deliveries that take turns on one stream: a survey keeps positions every
// few rows, and walks begin at them, pause every few rows and go on from
// where they stood, each with a reader of its own. They deliver what a walk
// of one pass delivers.
#include "linked_filter.h"

#include <fcsfixture/fixture.h>
#include <fcssheet/reader.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fcssheet {
namespace {

// Writes "row:col=text" for each cell.
class Collect final : public SheetSink {
 public:
  void begin(const SheetLayout& /*layout*/) override {}
  void row_begin(int32_t row) override { row_ = row; }
  void cell(int32_t column, const Cell& cell) override {
    TextBuffer text;
    append_display(text, cell, FCS_DATE_BASE_JULIAN);
    seen += std::to_string(row_) + ":" + std::to_string(column) + "=" + fmt::to_string(text) + " ";
  }
  void row_end() override {}
  void end() override {}
  std::string seen;

 private:
  int32_t row_ = 0;
};

// Hands every call to the reader in hand.
struct Forward final : fcshost::Receiver {
  SheetReader* to = nullptr;
  void date_base(intptr_t day, intptr_t one) override { to->date_base(day, one); }
  void columns_begin() override { to->columns_begin(); }
  void column_info(const VwColumnInfoRecord& rec) override { to->column_info(rec); }
  void data_cell(const VwDataCellRecord& rec) override { to->data_cell(rec); }
  void text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) override {
    to->text_cell(rec, chars, len, more);
  }
  void more_text(const char* chars, size_t len, bool more) override {
    to->more_text(chars, len, more);
  }
  bool on_break(int code) override { return to->on_break(code); }
  std::optional<VwRangeRecord> column_range(intptr_t item) override {
    return to->column_range(item);
  }
};

struct Walk {
  Walk(const SheetReader& surveyed, Range rows, Range columns)
      : reader(surveyed, options(rows, columns)) {}
  static ReadOptions options(Range rows, Range columns) {
    ReadOptions o;
    o.rows = rows;
    o.columns = columns;
    o.trimRows = false;
    return o;
  }
  SheetReader reader;
  Collect sink;
  SheetLayout layout;
  FcsSave pos{};
};

TEST(Delivery, WalksThatTakeTurnsDeliverWhatOnePassDoes) {
  fcsfixture::Sheet s;
  for (int16_t row = 1; row <= 12; ++row) {
    s.rowLabel(row, {"r" + std::to_string(row)});
    for (int16_t col = 1; col <= 3; ++col) s.number(row, col, row * 10 + col);
  }
  auto file = fcshost::BlockFile::from_memory(s.build().bytes);
  const Charset charset = Charset::cp437();
  Forward forward;
  fcshost::Stream stream(fcstest::linked_filter(), *file, forward);
  SheetReader survey(ReadOptions{}, charset);
  forward.to = &survey;
  ASSERT_EQ(stream.open(), 0);
  stream.section();
  const FcsSave corner = stream.save();
  std::vector<FcsSave> checkpoints;
  survey.survey(stream, corner, 4, checkpoints);
  EXPECT_EQ(survey.last_row(), 12);
  EXPECT_EQ(survey.last_column(), 3);
  ASSERT_EQ(checkpoints.size(), 4u);  // rows 0, 4, 8 and 12

  // Each walk alone, in one pass from the corner.
  const Range rows[2] = {{5, 9}, {0, 12}}, columns[2] = {{2, 3}, {0, 0}};
  std::string alone[2];
  for (int i = 0; i < 2; ++i) {
    Walk w(survey, rows[i], columns[i]);
    forward.to = &w.reader;
    stream.restore(corner);
    w.reader.begin_delivery(w.sink, w.layout);
    w.reader.run(stream);
    alone[i] = w.sink.seen;
  }
  EXPECT_EQ(alone[0].substr(0, 24), "5:2=52 5:3=53 6:2=62 6:3");

  // Both, from the checkpoint at or above their first row, two rows a turn.
  Walk walks[2] = {{survey, rows[0], columns[0]}, {survey, rows[1], columns[1]}};
  for (int i = 0; i < 2; ++i) {
    const int32_t at = rows[i].first / 4;
    forward.to = &walks[i].reader;
    stream.restore(checkpoints[static_cast<size_t>(at)]);
    walks[i].reader.pause_every(2);
    walks[i].reader.begin_delivery(walks[i].sink, walks[i].layout, at * 4);
    walks[i].pos = checkpoints[static_cast<size_t>(at)];
  }
  for (int turns = 0; !walks[0].reader.done() || !walks[1].reader.done(); ++turns) {
    ASSERT_LT(turns, 20);
    for (Walk& w : walks) {
      if (w.reader.done()) continue;
      forward.to = &w.reader;
      stream.restore(w.pos);
      w.reader.run(stream);
      EXPECT_TRUE(w.reader.paused() || w.reader.done());
      w.pos = stream.save();
    }
  }
  EXPECT_EQ(walks[0].sink.seen, alone[0]);
  EXPECT_EQ(walks[1].sink.seen, alone[1]);
}

}  // namespace
}  // namespace fcssheet
