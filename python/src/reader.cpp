#include "reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace fcspy {

namespace {

// The filter this module is linked with.
fcshost::Filter& filter() { return *fcshost::Filter::linked(); }

double value_of(const VwDataCellRecord& rec) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | rec.value[i];  // little-endian in the file
  return std::bit_cast<double>(bits);
}

constexpr int64_t kJulianDayOf1970 = 2440588;  // 1970-01-01
// Days that are surely outside the years 1..9999 from any date base near
// 1900: checked before converting to an integer.
constexpr double kDayRange = 5.0e6;
constexpr int64_t kMicrosecondsPerDay = 86'400'000'000;

// Gregorian date of a day counted from 1970-01-01.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

}  // namespace

std::optional<CivilDate> date_of(double days, int64_t dateBaseJulian) {
  const double whole = std::floor(days);
  if (!(std::fabs(whole) < kDayRange)) return std::nullopt;
  const CivilDate d = civil_from_days(dateBaseJulian + static_cast<int64_t>(whole) - kJulianDayOf1970);
  if (d.year < 1 || d.year > 9999) return std::nullopt;
  return d;
}

int64_t microseconds_of_day(double value) {
  const double fraction = value - std::floor(value);
  const double us = std::floor(fraction * static_cast<double>(kMicrosecondsPerDay) + 1e-3);
  if (!(us >= 0)) return 0;
  return std::min(static_cast<int64_t>(us), kMicrosecondsPerDay - 1);
}

bool identify(fcshost::BlockFile& file) { return fcshost::identify(filter(), file); }

Reader::Reader(std::unique_ptr<fcshost::BlockFile> file, fcsview::Charset charset, uint64_t maxCells)
    : file_(std::move(file)), charset_(std::move(charset)), maxCells_(maxCells) {
  file_->record_ops(true);
  stream_ = std::make_unique<fcshost::Stream>(fcshost::Filter::linked(), *file_,
                                              static_cast<fcshost::Receiver&>(*this));
  FileInfo info{};
  if (stream_->open(FCS_FILE_TYPE_ID, &info) != 0) throw NotThisFormat();
  formatName_.assign(info.formatName, strnlen(info.formatName, sizeof info.formatName));
  stream_->section();
  drain_file_log();

  scan_.pass = Walk::Pass::Scan;
  scan_.firstCol = 0;
  scan_.lastCol = static_cast<int32_t>(columns_.size()) - 1;
  scan_.pos = stream_->save();
  scan_.positioned = true;
  checkpoints_.push_back(scan_.pos);
}

Reader::~Reader() { close(); }

void Reader::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  stream_.reset();
  file_.reset();
}

std::vector<std::string> Reader::damage() const {
  std::lock_guard guard(lock_);
  return damage_;
}

// ---- Reading ----------------------------------------------------------------

void Reader::read_once(Walk& walk) {
  if (walk.positioned) stream_->restore(walk.pos);
  walk.cellsThisRead = 0;
  walk_ = &walk;
  stream_->read();
  walk_ = nullptr;
  walk.pos = stream_->save();
  walk.positioned = true;
  drain_file_log();
}

bool Reader::scan_some() {
  std::lock_guard guard(lock_);
  for (int i = 0; i < 8 && !scan_.finished; ++i) {
    read_once(scan_);
    if (maxCells_ != 0 && scanned_ > maxCells_) {
      throw CellLimit("stopped at the cell limit of " + std::to_string(maxCells_) + " cells, at row " +
                      std::to_string(scan_.row) + " of a sheet of " + std::to_string(columns_.size()) +
                      " columns; raise the limit with max_cells=N");
    }
    // At the start of a row that is a multiple of kCheckpointRows: keep the
    // position for walks that begin there or below.
    if (!scan_.finished && scan_.col == 0 && scan_.row % kCheckpointRows == 0 &&
        static_cast<size_t>(scan_.row / kCheckpointRows) == checkpoints_.size())
      checkpoints_.push_back(scan_.pos);
  }
  if (!scan_.finished) return false;
  columns_.resize(static_cast<size_t>(usedLastCol_ + 1));
  return true;
}

Window Reader::clip(Window asked) const {
  Window w;
  w.firstRow = std::max(asked.firstRow, 0);
  w.lastRow = std::min(asked.lastRow, usedLastRow_);
  w.firstCol = std::max(asked.firstCol, 0);
  w.lastCol = std::min(asked.lastCol, usedLastCol_);
  return w;
}

void Reader::read_rows(Walk& walk) {
  std::lock_guard guard(lock_);
  if (stream_ == nullptr) throw Closed();
  walk.batch->clear();
  walk.batch->width = static_cast<size_t>(walk.lastCol - walk.firstCol + 1);
  if (!walk.positioned) {
    // Start from the last checkpoint at or above the first row.
    const size_t at = std::min(static_cast<size_t>(walk.window.firstRow / kCheckpointRows),
                               checkpoints_.size() - 1);
    walk.pos = checkpoints_[at];
    walk.positioned = true;
    walk.row = static_cast<int32_t>(at) * kCheckpointRows;
    walk.col = walk.firstCol;
  }
  while (!walk.finished && !walk.full) read_once(walk);
  walk.full = false;
}

// ---- Damage -----------------------------------------------------------------

// Until the host reports damage itself, the host file's log of operations
// tells it: a read that failed, or one that found no byte because the file
// ends before the sheet does. The log is emptied after every read call, so
// it never holds more than the operations of kCellsPerRead cells.
void Reader::drain_file_log() {
  for (const fcshost::FileOp& op : file_->ops()) {
    if (op.kind != fcshost::FileOp::Read) continue;
    if (!op.ok)
      note_damage("a read of the file failed");
    else if (op.a > 0 && op.b == 0)
      note_damage("the file ends before the sheet does");
  }
  file_->clear_ops();
}

void Reader::note_damage(const char* what) {
  if (std::find(damage_.begin(), damage_.end(), what) == damage_.end()) damage_.emplace_back(what);
}

void Reader::table_page_loaded(uint32_t /*number*/, bool ok) {
  if (!ok) note_damage("a page of the position table could not be loaded");
}

// ---- Receiver ---------------------------------------------------------------

void Reader::date_base(intptr_t julianDay, intptr_t /*one*/) { dateBase_ = julianDay; }

void Reader::columns_begin() { columns_.clear(); }

void Reader::column_info(const VwColumnInfoRecord& rec) {
  ColumnInfo c;
  c.number = static_cast<int32_t>(columns_.size());
  c.width = rec.width;
  c.name.assign(rec.name, strnlen(rec.name, sizeof rec.name));
  columns_.push_back(std::move(c));
}

void Reader::data_cell(const VwDataCellRecord& rec) {
  textCell_ = false;
  rawLen_ = 0;
  cell_ = Value{};
  if (rec.kind == VW_CELL_NOT_FINITE) {
    cell_.kind = Kind::NotFinite;
    cell_.number = value_of(rec);
  } else if (rec.kind == VW_CELL_NUMBER) {
    cell_.number = value_of(rec);
    cell_.kind = rec.displayClass == VW_CLASS_DATE   ? Kind::Date
                 : rec.displayClass == VW_CLASS_TIME ? Kind::Time
                                                     : Kind::Number;
  }
}

void Reader::text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) {
  textCell_ = true;
  labelMark_ = rec.labelMark == 2;
  cell_ = Value{};
  rawLen_ = 0;
  more_text(chars, len, more);
}

void Reader::more_text(const char* chars, size_t len, bool /*more*/) {
  const size_t n = std::min(len, kMaxText - rawLen_);
  std::memcpy(raw_ + rawLen_, chars, n);
  rawLen_ += n;
}

std::optional<VwRangeRecord> Reader::column_range(intptr_t /*item*/) {
  if (walk_ == nullptr) return std::nullopt;
  return VW_RANGE(walk_->firstCol, walk_->lastCol);
}

// The cell just handed over goes into the walk's batch. A text without
// characters is an empty cell, as fcsview shows it.
void Reader::keep_value(Walk& walk) {
  Batch& batch = *walk.batch;
  Value v = cell_;
  if (textCell_ && rawLen_ > 0) {
    const size_t at = batch.text.size();
    batch.text.resize(at + rawLen_ * fcsview::Charset::kMaxBytesPerChar);
    const size_t n = charset_.to_utf8(raw_, rawLen_, batch.text.data() + at);
    batch.text.resize(at + n);
    v.kind = labelMark_ || walk.col == 0 ? Kind::Label : Kind::Text;
    v.offset = static_cast<uint32_t>(at);
    v.length = static_cast<uint32_t>(n);
  }
  batch.values.push_back(v);
}

bool Reader::on_break(int code) {
  Walk* w = walk_;
  if (w == nullptr) return true;
  if (code != BreakCell || w->finished) {
    w->finished = true;  // past the last row of the sheet
    return true;
  }

  if (w->pass == Walk::Pass::Scan) {
    ++scanned_;
    const bool content = textCell_ ? rawLen_ > 0 : cell_.kind != Kind::Empty;
    if (content) {
      usedLastRow_ = w->row;
      usedLastCol_ = std::max(usedLastCol_, w->col);
      if (textCell_ && w->row == 0 && static_cast<size_t>(w->col) < columns_.size()) {
        std::string label(rawLen_ * fcsview::Charset::kMaxBytesPerChar, '\0');
        label.resize(charset_.to_utf8(raw_, rawLen_, label.data()));
        columns_[static_cast<size_t>(w->col)].label = std::move(label);
      }
    }
  } else if (w->row >= w->window.firstRow) {
    keep_value(*w);
  }
  cell_ = Value{};
  textCell_ = false;
  rawLen_ = 0;

  const bool tooMany = ++w->cellsThisRead >= kCellsPerRead;
  if (w->pass == Walk::Pass::Scan && maxCells_ != 0 && scanned_ > maxCells_) return true;
  // The filter walks the columns of the range, row after row.
  if (w->col < w->lastCol) {
    ++w->col;
    return tooMany;
  }
  w->col = w->firstCol;
  if (w->pass == Walk::Pass::Deliver && w->row >= w->window.lastRow) {
    w->finished = true;
    return true;
  }
  ++w->row;
  if (w->pass == Walk::Pass::Scan) return tooMany || w->row % kCheckpointRows == 0;
  w->full = w->batch->values.size() >= kBatchValues;
  return tooMany || w->full;
}

}  // namespace fcspy
