// The reading half of the Python package, in plain C++ over the sheet
// layer: one sheet read through the reference host, surveyed once for its
// extent and then walked in batches of whole rows. Nothing here touches
// Python, so every call may run without the interpreter lock; module.cpp
// turns the batches into Python objects.
//
// The constructor opens the sheet; survey() then walks it once (see
// fcssheet/reader.h): the last row and column that hold anything (trailing
// empty rows and columns are not part of the sheet, as fcsview leaves them
// out), the column labels of row 0 and a saved position every
// kCheckpointRows rows, so a walk that starts deep in the sheet begins near
// its first row. Walks share the one stream: each has a reader of its own
// that pauses after a batch, and puts its saved position back before it
// reads on, under the reader's lock.
#pragma once

#include <fcshost/host.h>
#include <fcssheet/charset.h>
#include <fcssheet/checked.h>
#include <fcssheet/reader.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fcspy {

// Rows between two saved positions of the survey.
constexpr int32_t kCheckpointRows = 256;
// A batch ends with the row that brings it to this many values.
constexpr size_t kBatchValues = 4096;

// The survey stopped at the cell limit.
struct CellLimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A walk of a sheet that was closed.
struct Closed : std::runtime_error {
  Closed() : std::runtime_error("I/O operation on a closed sheet") {}
};

enum class Kind : uint8_t { Empty, Number, Date, Time, Text, Label, NotFinite };

struct Value {
  Kind kind = Kind::Empty;
  double number = 0;    // Number, Date, Time, NotFinite
  uint32_t offset = 0;  // Text, Label: UTF-8 in the batch's text
  uint32_t length = 0;
};

// Whole rows of one walk, `width` values each.
struct Batch {
  std::vector<Value> values;
  std::string text;
  size_t width = 0;

  size_t rows() const { return width == 0 ? 0 : values.size() / width; }
  void clear() {
    values.clear();
    text.clear();
  }
};

// Rows from first to last, both included, of the columns from first to last.
struct Window {
  int32_t firstRow = 0, lastRow = -1;
  int32_t firstCol = 0, lastCol = -1;
};

// The cells of a walk's delivery, into its batch. A text without
// characters is an empty cell, as fcsview shows it.
class BatchSink final : public fcssheet::SheetSink {
 public:
  Batch batch;

  void begin(const fcssheet::SheetLayout& /*layout*/) override {}
  void row_begin(int32_t /*row*/) override {}
  void cell(int32_t column, const fcssheet::Cell& cell) override;
  void row_end() override {}
  void end() override {}
};

// One walk over the sheet: its reader, where it stands and what it keeps.
struct Walk {
  Walk(const fcssheet::SheetReader& surveyed, Window window);

  Window window;
  fcssheet::SheetReader reader;
  BatchSink sink;
  fcssheet::SheetLayout layout;
  bool started = false;
  bool finished = false;  // past the last row of the window (or the sheet)
  FcsSave pos{};          // where to go on, once started
};

class Reader final : private fcshost::Receiver {
 public:
  // Opens the sheet and builds its index. Throws fcssheet::Refused or
  // std::bad_alloc. `maxCells` 0 is no limit.
  // `check` is what the checker found on the file (the rebuilt sheet's
  // when rescued): its faults come first in damage().
  Reader(std::unique_ptr<fcshost::BlockFile> file, fcssheet::Charset charset, uint64_t maxCells,
         fcssheet::Checked check = {});
  ~Reader() override;

  // The survey. `interrupt` is called now and then from inside the read and
  // may throw to end it. Throws CellLimit when it has visited more than
  // maxCells cells.
  void survey(fcssheet::ProgressHook interrupt);

  // The window clipped to the sheet; empty when nothing of it is left.
  Window clip(Window asked) const;
  std::unique_ptr<Walk> walk(Window window) const;
  // Reads the next rows of `walk` into its batch (cleared first): at least
  // one row unless the walk is finished. Takes the lock.
  void read_rows(Walk& walk);

  void close();
  bool closed() const { return closed_.load(std::memory_order_relaxed); }

  const std::vector<fcssheet::Column>& columns() const { return columns_; }
  int32_t last_row() const { return survey_.last_row(); }
  int64_t date_base() const { return survey_.date_base(); }
  const std::string& format_name() const { return formatName_; }
  // The damage, as fcsview says it ("the sheet continues past the end of
  // the file (1000 bytes); cells from there on are empty"): the checker's
  // faults and the rescue, then the first the host noted, joined by
  // "; "; empty for none so far.
  std::string damage() const;

 private:
  // fcshost::Receiver: every call goes to the reader of the pass in hand.
  void date_base(intptr_t julianDay, intptr_t one) override { current_->date_base(julianDay, one); }
  void columns_begin() override { current_->columns_begin(); }
  void column_info(const VwColumnInfoRecord& rec) override { current_->column_info(rec); }
  void data_cell(const VwDataCellRecord& rec) override { current_->data_cell(rec); }
  void text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) override {
    current_->text_cell(rec, chars, len, more);
  }
  void more_text(const char* chars, size_t len, bool more) override {
    current_->more_text(chars, len, more);
  }
  bool on_break(int code) override { return current_->on_break(code); }
  std::optional<VwRangeRecord> column_range(intptr_t item) override {
    return current_->column_range(item);
  }
  // Runs `pass` on the stream with `reader` in hand.
  template <class Pass>
  void with(fcssheet::SheetReader& reader, Pass pass);

  mutable std::mutex lock_;
  std::atomic<bool> closed_{false};
  std::unique_ptr<fcshost::BlockFile> file_;
  fcssheet::Checked check_;
  fcssheet::Charset charset_;
  fcssheet::SheetReader survey_;
  fcssheet::SheetReader* current_;
  std::unique_ptr<fcshost::Stream> stream_;
  std::string formatName_;
  FcsSave corner_{};
  std::vector<FcsSave> checkpoints_;       // the position at row i * kCheckpointRows
  std::vector<fcssheet::Column> columns_;  // up to the last with content
  std::string damageAtClose_;
};

// Whether the filter accepts the file.
bool identify(fcshost::BlockFile& file);
// The filter this module is linked with.
const std::shared_ptr<fcshost::Filter>& filter();

// The values of display classes 6 and 7, as fcsview shows them.
struct CivilDate {
  int64_t year;
  unsigned month, day;
};
// The day `days` after the date base (a Julian day number); its fraction is
// dropped. Empty when the day lies outside the years 1 to 9999.
std::optional<CivilDate> date_of(double days, int64_t dateBaseJulian);
// The time of day of `value` (its whole days dropped) in seconds, as
// fcsview shows it (see fcssheet::seconds_of_day).
int64_t seconds_of_day(double value);

}  // namespace fcspy
