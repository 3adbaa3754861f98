#include <fcssheet/reader.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace fcssheet {

namespace {
constexpr uint64_t kProgressEvery = 1 << 14;  // cells between two calls of the progress hook
}

SheetReader::SheetReader(const ReadOptions& options, const Charset& charset)
    : options_(options), charset_(charset) {}

SheetReader::SheetReader(const SheetReader& learnt, const ReadOptions& options)
    : options_(options),
      charset_(learnt.charset_),
      columns_(learnt.columns_),
      dateBase_(learnt.dateBase_),
      usedLastCol_(learnt.usedLastCol_),
      rowsWalked_(learnt.rowsWalked_),
      usedLastRow_(learnt.usedLastRow_) {}

// ---- Passes -----------------------------------------------------------------

void SheetReader::begin(Pass pass, Range columns, int32_t lastRow, bool labelColumn) {
  pass_ = pass;
  passColumns_ = {columns.first, std::min(columns.last, column_count() - 1)};
  labelColumn_ = labelColumn && passColumns_.first > 0;
  if (labelColumn_ && passColumns_.last < passColumns_.first) {
    // None of the columns asked for is there: column 0 is all.
    passColumns_ = {0, std::min(0, column_count() - 1)};
    labelColumn_ = false;
  } else if (labelColumn_ && passColumns_.first == 1) {
    // Column 0 and the columns asked for make one range.
    passColumns_.first = 0;
    labelColumn_ = false;
  }
  askLabelColumn_ = labelColumn_;
  passLastRow_ = lastRow;
  done_ = false;
  paused_ = false;
  rowsSincePause_ = 0;
  stop_ = Stop::None;
  row_ = 0;
  col_ = labelColumn_ ? 0 : passColumns_.first;
  cells_ = 0;
  cell_ = Cell{};
  rawLen_ = 0;
}

void SheetReader::begin_walk() { begin(Pass::Walk, options_.columns, options_.rows.last, false); }

bool SheetReader::scan(fcshost::Stream& stream, const FcsSave& corner, Range columns,
                       int32_t lastRow, bool labelColumn, bool toEnd) {
  stream.restore(corner);
  begin(Pass::Scan, columns, lastRow, labelColumn);
  scanToEnd_ = toEnd;
  found_ = false;
  run(stream);
  return found_;
}

void SheetReader::find_extent(fcshost::Stream& stream, const FcsSave& corner) {
  usedLastCol_ = -1;
  rowsWalked_ = -1;
  for (Column& c : columns_) c.label.reset();
  // The columns a walk of the whole range covers, laid out as begin() lays
  // them out: the range within the announced ones, and column 0 ahead.
  begin(Pass::Scan, options_.columns, options_.rows.last, options_.keepLabelColumn);
  const Range range = passColumns_;
  const bool labelColumn = labelColumn_;
  const int64_t width = std::max(0, range.last - range.first + 1) + (labelColumn ? 1 : 0);
  stop_ = Stop::None;
  if (width == 0) return;

  // Row 0 for the labels of the columns.
  scan(stream, corner, options_.columns, 0, options_.keepLabelColumn, true);

  // The walk reaches at most rows 0 to 32767 of that width: when they fit
  // the limit, the rows need no counting.
  const int64_t mostRows =
      std::min<int64_t>(options_.rows.last, std::numeric_limits<int16_t>::max()) + 1;
  bool countRows =
      static_cast<bool>(progress_) || width * mostRows > static_cast<int64_t>(options_.maxCells);
  const int32_t lowest = labelColumn ? 0 : range.first;
  for (int32_t col = range.last >= range.first ? range.last : 0; col >= lowest;) {
    const bool found = scan(stream, corner, {col, col}, options_.rows.last, false, countRows);
    if (countRows) {
      rowsWalked_ = static_cast<int32_t>(cells_);
      countRows = false;
      if (width * rowsWalked_ > static_cast<int64_t>(options_.maxCells)) {
        // The delivery walks as many rows: stop where the cell limit falls.
        stop_ = Stop::CellLimit;
        row_ = static_cast<int32_t>(options_.maxCells / static_cast<uint64_t>(width));
        return;
      }
    }
    if (found) {
      usedLastCol_ = col;
      break;
    }
    // Then column 0, when it stands ahead of the range.
    col = col > range.first ? col - 1 : col > 0 && labelColumn ? 0 : -1;
  }
  stop_ = Stop::None;
}

void SheetReader::survey(fcshost::Stream& stream, const FcsSave& corner, int32_t every,
                         std::vector<FcsSave>& checkpoints) {
  usedLastCol_ = -1;
  usedLastRow_ = -1;
  rowsWalked_ = -1;
  for (Column& c : columns_) c.label.reset();
  stream.restore(corner);
  begin(Pass::Survey, Range{}, std::numeric_limits<int16_t>::max(), false);
  checkpointEvery_ = every > 0 ? every : std::numeric_limits<int32_t>::max();
  checkpoints.assign(1, corner);
  // Each read ends at the start of a row for a checkpoint (see on_break).
  while (!done_) {
    stream.read();
    if (!done_ && col_ == passColumns_.first && row_ % checkpointEvery_ == 0 &&
        static_cast<size_t>(row_ / checkpointEvery_) == checkpoints.size())
      checkpoints.push_back(stream.save());
  }
}

void SheetReader::begin_delivery(SheetSink& sink, SheetLayout& layout, int32_t startRow) {
  const Range columns{options_.columns.first, std::min(options_.columns.last, usedLastCol_)};
  const bool labelRow = options_.keepLabelRow && options_.rows.first > 0;
  begin(Pass::Deliver, columns, options_.rows.last, options_.keepLabelColumn);
  row_ = startRow;
  sink_ = &sink;
  sinkError_.clear();
  labelRow_ = labelRow;
  rowOpen_ = false;
  heldRows_ = 0;
  heldTexts_.clear();

  layout.dateBase = dateBase_;
  const int32_t walked =
      rowsWalked_ >= 0 ? std::min(options_.rows.last, rowsWalked_ - 1)
                       : std::min<int32_t>(options_.rows.last, std::numeric_limits<int16_t>::max());
  layout.rows = {options_.rows.first, usedLastCol_ >= 0 ? walked : -1};
  layout.labelRow = labelRow;
  layoutColumns_.clear();
  if (labelColumn_) layoutColumns_.push_back(columns_[0]);
  for (int32_t c = passColumns_.first; c <= passColumns_.last; ++c)
    layoutColumns_.push_back(columns_[static_cast<size_t>(c)]);
  layout.columns = layoutColumns_;
  // Nothing to deliver: the filter is not asked at all.
  if (!layout.has_rows()) done_ = true;
}

void SheetReader::run(fcshost::Stream& stream) {
  paused_ = false;
  while (!done_ && !paused_) stream.read();
}

// ---- Section ----------------------------------------------------------------

void SheetReader::date_base(intptr_t julianDay, intptr_t /*one*/) { dateBase_ = julianDay; }

void SheetReader::columns_begin() { columns_.clear(); }

void SheetReader::column_info(const VwColumnInfoRecord& rec) {
  Column c;
  c.number = column_count();
  c.width = rec.width;
  c.name.assign(rec.name, strnlen(rec.name, sizeof rec.name));
  columns_.push_back(std::move(c));
}

// ---- Cells ------------------------------------------------------------------

void SheetReader::data_cell(const VwDataCellRecord& rec) {
  set_from_record(cell_, rec);
  rawLen_ = 0;
}

void SheetReader::text_cell(const VwTextCellRecord& rec, const char* chars, size_t len,
                            bool /*more*/) {
  cell_ = Cell{};
  cell_.type = CellType::Text;
  cell_.label = rec.labelMark == 2 || col_ == 0;
  rawLen_ = 0;
  keep_text(chars, len);
}

void SheetReader::more_text(const char* chars, size_t len, bool /*more*/) { keep_text(chars, len); }

std::optional<VwRangeRecord> SheetReader::column_range(intptr_t /*item*/) {
  if (askLabelColumn_) return VW_RANGE(0, 0);
  return VW_RANGE(passColumns_.first, passColumns_.last);
}

bool SheetReader::look_at_cell() {
  if (pass_ != Pass::Walk && row_ == 0 && cell_.type == CellType::Text && rawLen_ > 0 &&
      col_ < column_count()) {
    convert_text();
    columns_[static_cast<size_t>(col_)].label.emplace(cell_.text);
  }
  if (pass_ == Pass::Scan) {
    if (wanted_row() && has_content()) {
      found_ = true;
      if (!scanToEnd_) {
        done_ = true;
        return true;
      }
    }
    return false;
  }
  if (pass_ == Pass::Survey && has_content()) {
    usedLastRow_ = row_;
    usedLastCol_ = std::max(usedLastCol_, col_);
  }
  if (cells_ > options_.maxCells) {
    stop_ = Stop::CellLimit;
    done_ = true;
    return true;
  }
  return false;
}

bool SheetReader::deliver() {
  try {
    if (!rowOpen_) {
      // Held back until a later cell has content; the label row kept ahead
      // of the rows is written as it is.
      if (options_.trimRows && !has_content() && !(labelRow_ && row_ == 0)) {
        if (cell_.type == CellType::Text) heldTexts_.push_back({row_, col_, cell_.label});
        if (col_ == passColumns_.last) ++heldRows_;
        return true;
      }
      write_held();
    }
    if (cell_.type == CellType::Text) convert_text();
    sink_->cell(col_, cell_);
    if (col_ == passColumns_.last) {
      sink_->row_end();
      rowOpen_ = false;
    }
    return true;
  } catch (const std::exception& e) {
    sinkError_ = e.what();
  } catch (...) {
    sinkError_ = "unknown failure";
  }
  return false;
}

void SheetReader::write_held() {
  const Cell empty;
  Cell text;
  text.type = CellType::Text;
  utf8_[0] = '\0';
  text.text = std::string_view(utf8_.data(), 0);
  auto held = heldTexts_.begin();
  auto write = [&](int32_t row, int32_t col) {
    if (held != heldTexts_.end() && held->row == row && held->col == col) {
      text.label = held->label;
      sink_->cell(col, text);
      ++held;
    } else {
      sink_->cell(col, empty);
    }
  };
  // A row's columns in order: column 0 when it stands ahead, then the range.
  auto write_row = [&](int32_t row, bool whole) {
    if (labelColumn_) {
      if (!whole && col_ == 0) return;
      write(row, 0);
    }
    const int32_t last = whole ? passColumns_.last : col_ - 1;
    for (int32_t col = passColumns_.first; col <= last; ++col) write(row, col);
  };
  for (int32_t row = row_ - heldRows_; row < row_; ++row) {
    sink_->row_begin(row);
    write_row(row, true);
    sink_->row_end();
  }
  sink_->row_begin(row_);
  write_row(row_, false);
  heldRows_ = 0;
  heldTexts_.clear();
  rowOpen_ = true;
}

bool SheetReader::sink_failed(const char* what) {
  sinkError_ = what;
  stop_ = Stop::SinkFailed;
  done_ = true;
  return true;
}

bool SheetReader::on_break(int code) {
  // The common case first: a delivery's cell before the last of a row that
  // is open at the sink, within the cell limit, without column 0 ahead.
  if (code == BreakCell && pass_ == Pass::Deliver && rowOpen_ && !done_ && !labelColumn_ &&
      col_ < passColumns_.last && cells_ < options_.maxCells) {
    ++cells_;
    try {
      if (cell_.type == CellType::Text) convert_text();
      sink_->cell(col_, cell_);
    } catch (const std::exception& e) {
      return sink_failed(e.what());
    } catch (...) {
      return sink_failed("unknown failure");
    }
    cell_ = Cell{};
    rawLen_ = 0;
    if (progress_ && cells_ % kProgressEvery == 0) progress_(row_);
    ++col_;
    return false;
  }
  if (code != BreakCell || done_) {
    done_ = true;
    return true;
  }
  ++cells_;
  if (pass_ == Pass::Deliver) {
    if (cells_ > options_.maxCells) {
      stop_ = Stop::CellLimit;
      done_ = true;
      return true;
    }
    if (wanted_row() && !deliver()) {
      stop_ = Stop::SinkFailed;
      done_ = true;
      return true;
    }
  } else if (look_at_cell()) {
    return true;
  }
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
  // A pause after the rows asked for; a survey's read ends where a
  // checkpoint is due.
  const bool pause =
      pauseRows_ > 0 && row_ > options_.rows.first && ++rowsSincePause_ >= pauseRows_;
  if (pause) {
    rowsSincePause_ = 0;
    paused_ = true;
  }
  if (labelColumn_) {
    askLabelColumn_ = true;
    return true;
  }
  return pause || (pass_ == Pass::Survey && row_ % checkpointEvery_ == 0);
}

}  // namespace fcssheet
