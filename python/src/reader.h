// The reading half of the Python package, in plain C++: one sheet read
// through the reference host, scanned once for its extent and then walked
// in batches of whole rows. Nothing here touches Python, so every call may
// run without the interpreter lock; module.cpp turns the batches into
// Python objects.
//
// The constructor opens the sheet; scan_some() then scans it. The scan finds the
// last row and column that hold anything (trailing empty rows and columns
// are not part of the sheet, as fcsview leaves them out), keeps the column
// labels of row 0 and a saved position every kCheckpointRows rows, so a walk
// that starts deep in the sheet begins near its first row. Walks share the
// one stream: each keeps its own saved position and puts it back before it
// reads on, under the reader's lock.
#pragma once

#include "charset.h"

#include <fcshost/host.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fcspy {

// What a file of another format raises: the filter does not accept it.
struct NotThisFormat : std::runtime_error {
  NotThisFormat() : std::runtime_error("not a First Choice spreadsheet") {}
};

// The scan stopped at the cell limit.
struct CellLimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The filter refused the file because a read of it failed.
struct ReadFailed {
  int error;        // errno
  uint64_t offset;  // where the read started
};

// The filter refused a file that holds the format mark but ends before the
// sheet begins: damage that leaves nothing to read.
struct CutShort : std::runtime_error {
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

struct ColumnInfo {
  int32_t number = 0;
  unsigned width = 0;
  std::string name;                  // as the filter announces it: "C" and the number
  std::optional<std::string> label;  // the text of row 0, when there is one
};

// Rows from first to last, both included, of the columns from first to last.
struct Window {
  int32_t firstRow = 0, lastRow = -1;
  int32_t firstCol = 0, lastCol = -1;
};

// One walk over the sheet: where it stands and what it keeps.
struct Walk {
  enum class Pass { Scan, Deliver } pass = Pass::Scan;
  Window window;         // Deliver: the rows and columns kept
  int32_t firstCol = 0;  // the column range asked of the filter
  int32_t lastCol = -1;
  int32_t row = 0, col = 0;  // the cell being handed over
  bool positioned = false;   // `pos` holds where to go on
  FcsSave pos{};
  bool finished = false;  // past the last row of the window (or the sheet)
  bool full = false;      // Deliver: the batch holds enough rows
  uint64_t cellsThisRead = 0;
  Batch* batch = nullptr;  // Deliver: where the rows go
};

class Reader final : private fcshost::Receiver {
 public:
  static constexpr int32_t kCheckpointRows = 256;
  static constexpr size_t kBatchValues = 4096;      // a batch ends with the row that reaches this
  static constexpr uint64_t kCellsPerRead = 16384;  // cells of one read() call

  // Opens the sheet and builds its index. Throws NotThisFormat, ReadFailed,
  // CutShort or std::bad_alloc.
  Reader(std::unique_ptr<fcshost::BlockFile> file, fcsview::Charset charset, uint64_t maxCells);
  ~Reader() override;

  // The scan, a few reads at a time, so that the caller can look for
  // signals in between: true when it is complete. Throws CellLimit when it
  // has visited more than `maxCells` cells (0: no limit).
  bool scan_some();

  // The window clipped to the sheet; empty when nothing of it is left.
  Window clip(Window asked) const;
  // Reads the next rows of `walk` into its batch (cleared first): at least
  // one row unless the walk is finished. Takes the lock.
  void read_rows(Walk& walk);

  void close();
  bool closed() const { return closed_.load(std::memory_order_relaxed); }

  const std::vector<ColumnInfo>& columns() const { return columns_; }
  int32_t last_row() const { return usedLastRow_; }
  int32_t last_col() const { return usedLastCol_; }
  int64_t date_base() const { return dateBase_; }
  const std::string& format_name() const { return formatName_; }
  // The first damage the host noted, as fcsview says it ("the sheet
  // continues past the end of the file (1000 bytes); cells from there on
  // are empty"); empty for none so far.
  std::string damage() const;

 private:
  static std::string describe(const fcshost::Damage& damage);
  void read_once(Walk& walk);
  void keep_value(Walk& walk);

  // fcshost::Receiver
  void date_base(intptr_t julianDay, intptr_t one) override;
  void columns_begin() override;
  void column_info(const VwColumnInfoRecord& rec) override;
  void data_cell(const VwDataCellRecord& rec) override;
  void text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) override;
  void more_text(const char* chars, size_t len, bool more) override;
  bool on_break(int code) override;
  std::optional<VwRangeRecord> column_range(intptr_t item) override;

  mutable std::mutex lock_;
  std::atomic<bool> closed_{false};
  std::unique_ptr<fcshost::BlockFile> file_;
  std::unique_ptr<fcshost::Stream> stream_;
  fcsview::Charset charset_;
  uint64_t maxCells_;
  std::string formatName_;
  int64_t dateBase_ = FCS_DATE_BASE_JULIAN;
  std::vector<ColumnInfo> columns_;   // announced; trimmed after the scan
  std::vector<FcsSave> checkpoints_;  // the position at row i * kCheckpointRows
  std::string damageAtClose_;

  // The scan.
  Walk scan_;
  uint64_t scanned_ = 0;
  int32_t usedLastRow_ = -1;
  int32_t usedLastCol_ = -1;

  // The walk being read and the cell being handed over.
  Walk* walk_ = nullptr;
  Value cell_;
  static constexpr size_t kMaxText = 256;  // the filter hands at most 240 bytes
  uint8_t raw_[kMaxText] = {};
  size_t rawLen_ = 0;
  bool textCell_ = false;
  bool labelMark_ = false;
};

// Whether the filter accepts the file.
bool identify(fcshost::BlockFile& file);

// The values of display classes 6 and 7, as fcsview shows them.
struct CivilDate {
  int64_t year;
  unsigned month, day;
};
// The day `days` after the date base (a Julian day number); its fraction is
// dropped. Empty when the day lies outside the years 1 to 9999.
std::optional<CivilDate> date_of(double days, int64_t dateBaseJulian);
// The time of day of `value` (its whole days dropped) in seconds, as
// fcsview shows it: the latest whole second not later than the value,
// allowing for the rounding of the double, so that 9:30 stored as
// 0.3958333... is 9:30:00; never 24:00 (a fraction just below 1 stays on
// 23:59:59).
int64_t seconds_of_day(double value);

}  // namespace fcspy
