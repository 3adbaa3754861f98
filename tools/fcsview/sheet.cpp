/*
 * Reads a sheet in passes and keeps the position itself, in row_ and col_. run() reads the stream
 * until done_ is set; the filter's callbacks gather one cell in cell_ and raw_, and on_break()
 * then evaluates it, moves the position on and decides whether the current read ends. The scan
 * notes the labels in row 0 and the last used row and column. begin_delivery() narrows its range
 * by these, so the scan must come first, and the column records before any pass.
 */
#include "sheet.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace fcsview {

namespace {
constexpr uint64_t kProgressEvery = 1 << 14;  // cells between two calls of the progress hook
}

SheetReader::SheetReader(const ReadOptions& options, const Charset& charset)
    : options_(options), charset_(charset) {}

// ---- Passes -----------------------------------------------------------------

void SheetReader::begin(Pass pass, Range columns, int32_t lastRow, bool labelColumn) {
  pass_ = pass;
  passColumns_ = {columns.first, std::min(columns.last, column_count() - 1)};
  labelColumn_ = labelColumn && passColumns_.first > 0;
  // With 3 columns and 5 to 9 asked for, the clamp above gives {5, 2}, which becomes {0, 0}. A
  // sheet without columns gives {0, -1}, still empty.
  if (labelColumn_ && passColumns_.last < passColumns_.first) {
    // None of the columns asked for is there: column 0 is all.
    passColumns_ = {0, std::min(0, column_count() - 1)};
    labelColumn_ = false;
  } else if (labelColumn_ && passColumns_.first == 1) {
    // Column 0 and the columns asked for make one range.
    passColumns_.first = 0;
    // Columns 1 to 4 thus become 0 to 4, asked for in one request.
    labelColumn_ = false;
  }
  askLabelColumn_ = labelColumn_;
  passLastRow_ = lastRow;
  done_ = false;
  stop_ = Stop::None;
  row_ = 0;
  col_ = labelColumn_ ? 0 : passColumns_.first;
  cells_ = 0;
  cell_ = Cell{};
  rawLen_ = 0;
}

void SheetReader::begin_scan() {
  usedLastRow_ = -1;
  usedLastCol_ = -1;
  for (Column& c : columns_) c.label.reset();
  begin(Pass::Scan, options_.columns, options_.rows.last, options_.keepLabelColumn);
}

void SheetReader::begin_walk() { begin(Pass::Walk, options_.columns, options_.rows.last, false); }

void SheetReader::begin_delivery(SheetSink& sink, SheetLayout& layout) {
  const Range columns{options_.columns.first, std::min(options_.columns.last, usedLastCol_)};
  const int32_t lastRow = std::min(options_.rows.last, usedLastRow_);
  const bool labelRow = options_.keepLabelRow && options_.rows.first > 0;
  // Row 0 must be reached even when no row asked for is used: rows from 10 on with none used give
  // lastRow -1, raised to 0 here, while layout.rows keeps -1.
  begin(Pass::Deliver, columns, labelRow ? std::max(lastRow, 0) : lastRow, options_.keepLabelColumn);
  sink_ = &sink;
  sinkError_.clear();

  layout.dateBase = dateBase_;
  layout.rows = {options_.rows.first, lastRow};
  layout.labelRow = labelRow;
  layoutColumns_.clear();
  // This is the value begin() settled on: where column 0 was merged into the range, the loop below
  // adds it instead.
  if (labelColumn_) layoutColumns_.push_back(columns_[0]);
  for (int32_t c = passColumns_.first; c <= passColumns_.last; ++c)
    layoutColumns_.push_back(columns_[static_cast<size_t>(c)]);
  layout.columns = layoutColumns_;
  // Nothing to deliver: the filter is not asked at all.
  if (!layout.has_rows()) done_ = true;
}

void SheetReader::run(fcshost::Stream& stream) {
  while (!done_) stream.read();
}

// ---- Section ----------------------------------------------------------------

void SheetReader::date_base(intptr_t julianDay, intptr_t /*one*/) { dateBase_ = julianDay; }

void SheetReader::columns_begin() { columns_.clear(); }

void SheetReader::column_info(const VwColumnInfoRecord& rec) {
  Column c;
  c.number = column_count();
  c.width = rec.width;
  // The name may fill its array without a terminating zero.
  c.name.assign(rec.name, strnlen(rec.name, sizeof rec.name));
  columns_.push_back(std::move(c));
}

// ---- Cells ------------------------------------------------------------------

void SheetReader::data_cell(const VwDataCellRecord& rec) {
  cell_ = cell_from_record(rec);
  rawLen_ = 0;
}

void SheetReader::text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) {
  cell_ = Cell{};
  cell_.type = CellType::Text;
  cell_.label = rec.labelMark == 2 || col_ == 0;
  rawLen_ = 0;
  more_text(chars, len, more);
}

void SheetReader::more_text(const char* chars, size_t len, bool /*more*/) {
  // Text beyond the capacity of raw_ is dropped; once it is full, further pieces add nothing.
  const size_t n = std::min(len, raw_.size() - rawLen_);
  std::memcpy(raw_.data() + rawLen_, chars, n);
  rawLen_ += n;
  cell_.textChars = rawLen_;
}

std::optional<VwRangeRecord> SheetReader::column_range(intptr_t /*item*/) {
  if (askLabelColumn_) return VW_RANGE(0, 0);
  return VW_RANGE(passColumns_.first, passColumns_.last);
}

void SheetReader::convert_text() {
  const size_t n = charset_.to_utf8(raw_.data(), rawLen_, utf8_.data());
  utf8_[n] = '\0';
  // The view points into utf8_, which the next conversion overwrites.
  cell_.text = std::string_view(utf8_.data(), n);
}

bool SheetReader::wanted_row() const {
  return row_ >= options_.rows.first || (row_ == 0 && options_.keepLabelRow);
}

bool SheetReader::deliver() {
  if (cell_.type == CellType::Text) convert_text();
  // No exception may unwind through the filter that calls on_break(), so only its message is kept
  // and the pass stops.
  try {
    if (col_ == (labelColumn_ ? 0 : passColumns_.first)) sink_->row_begin(row_);
    sink_->cell(col_, cell_);
    if (col_ == passColumns_.last) sink_->row_end();
    return true;
  } catch (const std::exception& e) {
    sinkError_ = e.what();
  } catch (...) {
    sinkError_ = "unknown failure";
  }
  return false;
}

bool SheetReader::on_break(int code) {
  if (code != BreakCell || done_) {
    done_ = true;
    return true;
  }
  // Cells of skipped rows count too. With a limit of 100, the 101st cell ends the pass
  // unevaluated.
  if (++cells_ > options_.maxCells) {
    stop_ = Stop::CellLimit;
    done_ = true;
    return true;
  }

  if (pass_ == Pass::Scan && row_ == 0 && cell_.type == CellType::Text && rawLen_ > 0 &&
      col_ < column_count()) {
    convert_text();
    columns_[static_cast<size_t>(col_)].label.emplace(cell_.text);
  }
  if (wanted_row()) {
    if (pass_ == Pass::Scan) {
      if (cell_.type == CellType::Text ? rawLen_ > 0 : cell_.type != CellType::Empty) {
        // Rows come in ascending order, so plain assignment is enough. A label row ahead of the
        // rows asked for widens the columns only.
        if (row_ >= options_.rows.first) usedLastRow_ = row_;
        usedLastCol_ = std::max(usedLastCol_, col_);
      }
    } else if (pass_ == Pass::Deliver && !deliver()) {
      stop_ = Stop::SinkFailed;
      done_ = true;
      return true;
    }
  }
  // Without this, a break with no record before it would repeat the previous cell.
  cell_ = Cell{};
  rawLen_ = 0;

  if (progress_ && cells_ % kProgressEvery == 0) progress_(row_);

  // The filter walks the columns of the range within the announced ones,
  // row after row. With column 0 ahead of the range, the call that asked
  // for it ends after it, and the call that asked for the range ends after
  // the row.
  if (labelColumn_ && col_ == 0) {
    col_ = passColumns_.first;
    askLabelColumn_ = false;
    return true;
  }
  if (col_ < passColumns_.last) {
    ++col_;
    return false;
  }
  col_ = labelColumn_ ? 0 : passColumns_.first;
  if (row_ >= passLastRow_) {
    done_ = true;
    return true;
  }
  ++row_;
  // With column 0 ahead of columns 3 to 4, each row takes two reads: one ends after column 0, the
  // other after column 4.
  if (labelColumn_) {
    askLabelColumn_ = true;
    return true;
  }
  return false;
}

}  // namespace fcsview
