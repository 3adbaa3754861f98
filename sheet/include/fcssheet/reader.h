// Reading a sheet through the host: the receiver that follows the filter's
// row-major walk, and the sink a front end reads the cells with.
//
// The extent, the part of the sheet that holds anything, is found in one of
// two ways before the cells are delivered:
//
// - A few narrow scans (find_extent), for a delivery in one pass: row 0
//   alone, for the column labels; then the columns one at a time from the
//   right, each scan stopping at the first cell with content, until the
//   last column that holds anything is found. When the cell limit could be
//   reached, the first of them walks its column to the end to count the
//   rows. The last row is not known then: the delivery holds rows without
//   content back as a count and writes them only when a later row has
//   content, so trailing empty rows are never written.
// - A survey (survey), for a front end that reads rows in any order and
//   wants the number of rows first: one walk of the whole sheet that finds
//   the last row and column with content and keeps a saved position every
//   so many rows, from which a delivery of rows deep in the sheet begins.
//
// The position is put back at the corner (or at a saved position) before
// each pass. A delivery asks the filter only for the columns up to the last
// used one and hands every row to a SheetSink; it can pause every so many
// rows and go on later from the position saved then, so that several
// deliveries take turns on one stream (one reader each). Memory stays the
// same however big the sheet: a cell lives in the receiver until the next
// one arrives.
#pragma once

#include <fcssheet/cell.h>
#include <fcssheet/charset.h>

#include <fcshost/host.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fcssheet {

// Rows or columns from first to last, both included.
struct Range {
  int32_t first = 0;
  int32_t last = std::numeric_limits<int16_t>::max();
};

struct Column {
  int32_t number = 0;
  unsigned width = 0;                // in characters, as the file gives it (6 to 20)
  std::string name;                  // as the filter announces it: "C" and the number
  std::optional<std::string> label;  // the text of row 0 in UTF-8, if it holds one
};

// What a writer learns before the first cell.
struct SheetLayout {
  std::string_view source;                  // the input as the user named it
  std::string_view formatName;              // from the filter's file information
  int64_t dateBase = FCS_DATE_BASE_JULIAN;  // Julian day of day 0
  std::span<const Column> columns;          // the columns written, in order
  // The rows walked, from the first written on; rows behind the last one
  // with content are not written. Empty when last < first.
  Range rows{0, -1};
  // Damage of the input, one sentence each; complete only when end() is
  // called, since reading may find it late.
  std::span<const std::string> warnings;
  bool labelRow = false;  // row 0 is written ahead of them (rows.first > 0)

  bool has_rows() const { return (labelRow || rows.last >= rows.first) && !columns.empty(); }
  // Whether row 0, the column labels, is written.
  bool has_label_row() const { return labelRow || (rows.first == 0 && rows.last >= 0); }
};

// A writer. Between begin() and end() it receives each row written (row 0
// when labelRow is set, then rows.first to rows.last) with one cell() for
// each column of the layout in order. Its calls come from inside the filter's read: a writer may
// throw, and the reader turns that into a failure of the conversion.
class SheetSink {
 public:
  virtual ~SheetSink() = default;
  virtual void begin(const SheetLayout& layout) = 0;
  virtual void row_begin(int32_t row) = 0;
  virtual void cell(int32_t column, const Cell& cell) = 0;
  virtual void row_end() = 0;
  // Finishes the output; it is then complete.
  virtual void end() = 0;
};

struct ReadOptions {
  Range rows;
  Range columns;
  // Row 0 (the column labels) and column 0 (the row labels) are delivered
  // with rows and columns that begin later (not by the walk of the trace).
  bool keepLabelRow = false;
  bool keepLabelColumn = false;
  // Rows without content are held back until a later row has content, so
  // that trailing empty rows are not delivered. Off: every row walked is
  // delivered (the rows asked for are then within a surveyed extent).
  bool trimRows = true;
  uint64_t maxCells = 10'000'000;
};

// Called now and then during a pass with the row being read.
using ProgressHook = std::function<void(int32_t row)>;

// The receiver of one stream. Tracks the position of every cell handed over
// from the column range it answers and the columns the section announced.
class SheetReader final : public fcshost::Receiver {
 public:
  SheetReader(const ReadOptions& options, const Charset& charset);
  // A reader for another pass over the same stream, with other options:
  // it knows the columns, the date base and the extent `learnt` found.
  SheetReader(const SheetReader& learnt, const ReadOptions& options);

  // What stopped a pass early, if anything.
  enum class Stop { None, CellLimit, SinkFailed };

  // The passes. Each answers stop to the filter when it is done; run()
  // calls read until then.
  //
  // The scans for the labels and the used extent, each from the position
  // `corner` (see the top of this file); stopped() tells whether the cell
  // limit stops the sheet, and row() then the row where the walk reaches it.
  void find_extent(fcshost::Stream& stream, const FcsSave& corner);
  // The survey (see the top of this file): every row and column from
  // `corner` to the end of the sheet, the cell limit kept. `checkpoints`
  // gets the position at the start of every `every`-th row, the corner
  // first. stopped() and row() as for find_extent.
  void survey(fcshost::Stream& stream, const FcsSave& corner, int32_t every,
              std::vector<FcsSave>& checkpoints);
  // Delivers the cells up to the extent found; the layout's columns and
  // rows are set from it. The stream must stand at the start of row
  // `startRow`: the corner, or a checkpoint of the survey.
  void begin_delivery(SheetSink& sink, SheetLayout& layout, int32_t startRow = 0);
  // A walk that hands nothing on, for a receiver in front of this one
  // (the trace): rows and columns as asked, the cell limit kept.
  void begin_walk();
  // Reads until the pass is done, or paused (see pause_every).
  void run(fcshost::Stream& stream);
  // A delivery stops after every `rows` rows it hands over (0: never);
  // run() then returns with paused() set. Save the stream's position, and
  // put it back before the next run(), which goes on from there.
  void pause_every(int32_t rows) { pauseRows_ = rows; }

  void set_progress(ProgressHook hook) { progress_ = std::move(hook); }

  const ReadOptions& options() const { return options_; }
  bool done() const { return done_; }
  bool paused() const { return paused_; }
  Stop stopped() const { return stop_; }
  const std::string& sink_error() const { return sinkError_; }
  int32_t row() const { return row_; }
  int32_t column_count() const { return static_cast<int32_t>(columns_.size()); }
  // The columns the section announced, with the labels the scans found.
  const std::vector<Column>& columns() const { return columns_; }
  int64_t date_base() const { return dateBase_; }
  // The last column with content after find_extent or survey, the last row
  // with content after survey; -1 for none.
  int32_t last_column() const { return usedLastCol_; }
  int32_t last_row() const { return usedLastRow_; }

  // fcshost::Receiver
  void date_base(intptr_t julianDay, intptr_t one) override;
  void columns_begin() override;
  void column_info(const VwColumnInfoRecord& rec) override;
  void data_cell(const VwDataCellRecord& rec) override;
  void text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) override;
  void more_text(const char* chars, size_t len, bool more) override;
  bool on_break(int code) override;
  std::optional<VwRangeRecord> column_range(intptr_t item) override;

 private:
  enum class Pass { Scan, Survey, Deliver, Walk };
  void begin(Pass pass, Range columns, int32_t lastRow, bool labelColumn);
  // Whether the pass takes the cells of row_.
  bool wanted_row() const {
    return row_ >= options_.rows.first || (row_ == 0 && options_.keepLabelRow);
  }
  // A cell of a pass that delivers nothing: the labels of row 0, what the
  // scans and the survey look for, the cell limit. True when the pass ends.
  bool look_at_cell();
  bool has_content() const {
    return cell_.type == CellType::Text ? rawLen_ > 0 : cell_.type != CellType::Empty;
  }
  // One scan (see the top of this file); true when it met a cell with content.
  bool scan(fcshost::Stream& stream, const FcsSave& corner, Range columns, int32_t lastRow,
            bool labelColumn, bool toEnd);
  bool deliver();                      // hands the current cell to the sink; false when it failed
  bool sink_failed(const char* what);  // ends the pass with the sink's failure; true
  void write_held();                   // the held rows, and the cells of this row before this one
  // A piece of the current text cell's bytes, kept in raw_.
  void keep_text(const char* chars, size_t len) {
    const size_t n = std::min(len, raw_.size() - rawLen_);
    std::memcpy(raw_.data() + rawLen_, chars, n);
    rawLen_ += n;
    cell_.textChars = rawLen_;
  }
  // The current text cell's bytes into utf8_ and cell_.text.
  void convert_text() {
    const size_t n = charset_.to_utf8(raw_.data(), rawLen_, utf8_.data());
    utf8_[n] = '\0';
    cell_.text = std::string_view(utf8_.data(), n);
  }

  // A cell without content that is not plain empty: a text of no
  // characters, held back with its row.
  struct HeldText {
    int32_t row;
    int32_t col;
    bool label;
  };

  static constexpr size_t kMaxText = 256;  // the filter hands at most 240 bytes

  ReadOptions options_;
  const Charset& charset_;
  std::vector<Column> columns_;
  int64_t dateBase_ = FCS_DATE_BASE_JULIAN;

  // The pass.
  Pass pass_ = Pass::Walk;
  Range passColumns_;  // asked of the filter, within the announced ones
  // Column 0 ahead of passColumns_, which begin at 2 or later: each row is
  // read in two calls, the first asking the filter for column 0 alone and
  // the second for passColumns_, so the columns between cost nothing.
  bool labelColumn_ = false;
  bool askLabelColumn_ = false;  // the next call asks for column 0
  int32_t passLastRow_ = 0;
  SheetSink* sink_ = nullptr;
  bool done_ = false;
  bool paused_ = false;
  int32_t pauseRows_ = 0;
  int32_t rowsSincePause_ = 0;
  Stop stop_ = Stop::None;
  std::string sinkError_;
  ProgressHook progress_;

  // The position of the cell being handed over, and the cell.
  int32_t row_ = 0;
  int32_t col_ = 0;
  uint64_t cells_ = 0;
  Cell cell_;
  std::array<uint8_t, kMaxText> raw_{};
  size_t rawLen_ = 0;
  std::array<char, kMaxText * Charset::kMaxBytesPerChar + 1> utf8_{};

  // Scans: stop at the first cell with content, or walk to the end.
  bool scanToEnd_ = false;
  bool found_ = false;
  // What the scans found: the last column with content (-1: none) and the
  // rows walked (-1: not counted); the survey also the last row with content.
  int32_t usedLastCol_ = -1;
  int32_t rowsWalked_ = -1;
  int32_t usedLastRow_ = -1;
  int32_t checkpointEvery_ = 0;

  // Delivery: the row in hand has been begun at the sink; rows without
  // content held back, and the texts without characters among them.
  bool labelRow_ = false;  // row 0 kept ahead of the rows: written as it is
  bool rowOpen_ = false;
  int32_t heldRows_ = 0;
  std::vector<HeldText> heldTexts_;
  std::vector<Column> layoutColumns_;  // the columns delivered
};

}  // namespace fcssheet
