#include "reader.h"

#include "calendar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace fcspy {

namespace {

// The filter this module is linked with.
const std::shared_ptr<fcshost::Filter>& filter() {
  static const std::shared_ptr<fcshost::Filter> linked =
      fcshost::Filter::from_entry_point(&VwGetRtns);
  return linked;
}

double value_of(const VwDataCellRecord& rec) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | rec.value[i];  // little-endian in the file
  return std::bit_cast<double>(bits);
}

// The header's format mark ends here: a file cut shorter is no sheet at all.
constexpr uint64_t kFormatMarkEnd = 12;

}  // namespace

std::optional<CivilDate> date_of(double days, int64_t dateBaseJulian) {
  fcsview::CivilDate d;
  // Python's dates begin at year 1; fcsview's at year 0.
  if (!fcsview::civil_date(days, dateBaseJulian, d) || d.year < 1) return std::nullopt;
  return CivilDate{d.year, d.month, d.day};
}

int64_t seconds_of_day(double value) { return fcsview::seconds_of_day(value); }

bool identify(fcshost::BlockFile& file) { return fcshost::identify(*filter(), file).has_value(); }

Reader::Reader(std::unique_ptr<fcshost::BlockFile> file, fcsview::Charset charset,
               uint64_t maxCells)
    : file_(std::move(file)), charset_(std::move(charset)), maxCells_(maxCells) {
  stream_ =
      std::make_unique<fcshost::Stream>(filter(), *file_, static_cast<fcshost::Receiver&>(*this));
  FileInfo info{};
  if (stream_->open(FCS_FILE_TYPE_ID, &info) != 0) {
    // Refused: a failed read, a sheet cut before it begins, or another format.
    const fcshost::Damage& d = file_->damage();
    if (d.kind == fcshost::Damage::ReadFailed) throw ReadFailed{d.error, d.offset};
    if (d.kind == fcshost::Damage::PastEnd && d.fileSize >= kFormatMarkEnd)
      throw CutShort("the file ends after " + std::to_string(d.fileSize) +
                     " bytes, before the sheet begins");
    throw NotThisFormat();
  }
  formatName_.assign(info.formatName, strnlen(info.formatName, sizeof info.formatName));
  stream_->section();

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
  if (file_ != nullptr) damageAtClose_ = describe(file_->damage());
  closed_ = true;
  stream_.reset();
  file_.reset();
}

std::string Reader::damage() const {
  std::lock_guard guard(lock_);
  return file_ != nullptr ? describe(file_->damage()) : damageAtClose_;
}

std::string Reader::describe(const fcshost::Damage& d) {
  switch (d.kind) {
    case fcshost::Damage::PastEnd:
      return "the sheet continues past the end of the file (" + std::to_string(d.fileSize) +
             " bytes); cells from there on are empty";
    case fcshost::Damage::ReadFailed: {
      char buffer[128];  // strerror_r (GNU form): safe on several threads, unlike strerror
      return std::string("read error (") + strerror_r(d.error, buffer, sizeof buffer) +
             ") at byte " + std::to_string(d.offset) +
             "; cells from there on may be empty or wrong";
    }
    case fcshost::Damage::PageLoadFailed:
      return "position-table page " + std::to_string(d.page) +
             " could not be loaded; the cells it locates are empty";
    case fcshost::Damage::None:
      break;
  }
  return {};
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
}

bool Reader::scan_some() {
  std::lock_guard guard(lock_);
  for (int i = 0; i < 8 && !scan_.finished; ++i) {
    read_once(scan_);
    if (maxCells_ != 0 && scanned_ > maxCells_) {
      throw CellLimit("stopped at the cell limit of " + std::to_string(maxCells_) +
                      " cells, at row " + std::to_string(scan_.row) + " of a sheet of " +
                      std::to_string(columns_.size()) +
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
