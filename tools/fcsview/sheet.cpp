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

void SheetReader::begin(Pass pass, Range columns, int32_t lastRow) {
  pass_ = pass;
  passColumns_ = {columns.first, std::min(columns.last, column_count() - 1)};
  passLastRow_ = lastRow;
  done_ = false;
  stop_ = Stop::None;
  row_ = 0;
  col_ = passColumns_.first;
  cells_ = 0;
  cell_ = Cell{};
  rawLen_ = 0;
}

void SheetReader::begin_scan() {
  usedLastRow_ = -1;
  usedLastCol_ = -1;
  begin(Pass::Scan, options_.columns, options_.rows.last);
}

void SheetReader::begin_walk() { begin(Pass::Walk, options_.columns, options_.rows.last); }

void SheetReader::begin_delivery(SheetSink& sink, SheetLayout& layout) {
  const Range columns{options_.columns.first, std::min(options_.columns.last, usedLastCol_)};
  begin(Pass::Deliver, columns, std::min(options_.rows.last, usedLastRow_));
  sink_ = &sink;
  sinkError_.clear();

  layout.dateBase = dateBase_;
  layout.rows = {options_.rows.first, passLastRow_};
  if (passColumns_.last >= passColumns_.first)
    layout.columns = std::span<const Column>(columns_).subspan(
        static_cast<size_t>(passColumns_.first),
        static_cast<size_t>(passColumns_.last - passColumns_.first + 1));
  else
    layout.columns = {};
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
  const size_t n = std::min(len, raw_.size() - rawLen_);
  std::memcpy(raw_.data() + rawLen_, chars, n);
  rawLen_ += n;
  cell_.textChars = rawLen_;
}

std::optional<VwRangeRecord> SheetReader::column_range(intptr_t /*item*/) {
  return VW_RANGE(passColumns_.first, passColumns_.last);
}

bool SheetReader::deliver() {
  if (cell_.type == CellType::Text) {
    const size_t n = charset_.to_utf8(raw_.data(), rawLen_, utf8_.data());
    utf8_[n] = '\0';
    cell_.text = std::string_view(utf8_.data(), n);
  }
  try {
    if (col_ == passColumns_.first) sink_->row_begin(row_);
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
  if (++cells_ > options_.maxCells) {
    stop_ = Stop::CellLimit;
    done_ = true;
    return true;
  }

  if (row_ >= options_.rows.first) {
    if (pass_ == Pass::Scan) {
      if (cell_.type == CellType::Text ? rawLen_ > 0 : cell_.type != CellType::Empty) {
        usedLastRow_ = row_;
        usedLastCol_ = std::max(usedLastCol_, col_);
      }
    } else if (pass_ == Pass::Deliver && !deliver()) {
      stop_ = Stop::SinkFailed;
      done_ = true;
      return true;
    }
  }
  cell_ = Cell{};
  rawLen_ = 0;

  if (progress_ && cells_ % kProgressEvery == 0) progress_(row_);

  // The filter walks the columns of the range within the announced ones,
  // row after row.
  if (col_ < passColumns_.last) {
    ++col_;
    return false;
  }
  col_ = passColumns_.first;
  if (row_ >= passLastRow_) {
    done_ = true;
    return true;
  }
  ++row_;
  return false;
}

}  // namespace fcsview
