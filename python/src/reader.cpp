/*
 * Reads one sheet for the Python side in two stages. Reader opens the stream, surveys the sheet
 * once to learn its extent, columns and checkpoints, then serves Walks, each a window read batch
 * by batch. read_rows puts the stream back where a walk stopped, and the filter's output ends in
 * BatchSink::cell, which packs cells into the walk's batch. The walks share one stream, so a lock
 * guards its use; survey must run before read_rows, and after close read_rows throws Closed.
 */
#include "reader.h"

#include <fcssheet/calendar.h>
#include <fcssheet/damage.h>
#include <fcssheet/sheet.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace fcspy {

namespace {

// The damage of the file, as warnings say it.
std::string first_damage(const fcshost::BlockFile& file, const fcssheet::Checked& check) {
  std::string all;
  for (const std::string& s : fcssheet::DamageRecord::of(file, &check).sentences())
    all += (all.empty() ? "" : "; ") + s;
  return all;
}

fcssheet::ReadOptions survey_options(uint64_t maxCells) {
  fcssheet::ReadOptions options;
  // Zero stands for no limit.
  options.maxCells = maxCells != 0 ? maxCells : std::numeric_limits<uint64_t>::max();
  return options;
}

}  // namespace

const std::shared_ptr<fcshost::Filter>& filter() {
  // Built on the first call and shared from then on; the language makes this initialisation safe
  // across threads.
  static const std::shared_ptr<fcshost::Filter> linked =
      fcshost::Filter::from_entry_point(&VwGetRtns);
  return linked;
}

std::optional<CivilDate> date_of(double days, int64_t dateBaseJulian) {
  fcssheet::CivilDate d;
  // Python's dates begin at year 1; fcsview's at year 0.
  if (!fcssheet::civil_date(days, dateBaseJulian, d) || d.year < 1) return std::nullopt;
  return CivilDate{d.year, d.month, d.day};
}

int64_t seconds_of_day(double value) { return fcssheet::seconds_of_day(value); }

bool identify(fcshost::BlockFile& file) { return fcshost::identify(*filter(), file).has_value(); }

// ---- Walks ----------------------------------------------------------------------

void BatchSink::cell(int32_t /*column*/, const fcssheet::Cell& cell) {
  using fcssheet::CellType;
  Value v;
  switch (cell.type) {
    case CellType::Empty:
      break;
    case CellType::Number:
      v.kind = Kind::Number;
      v.number = cell.value;
      break;
    case CellType::Date:
      v.kind = Kind::Date;
      v.number = cell.value;
      break;
    case CellType::Time:
      v.kind = Kind::Time;
      v.number = cell.value;
      break;
    case CellType::NotFinite:
      v.kind = Kind::NotFinite;
      v.number = cell.notFinite == fcssheet::NotFinite::NaN             ? std::nan("")
                 : cell.notFinite == fcssheet::NotFinite::MinusInfinity ? -INFINITY
                                                                        : INFINITY;
      break;
    case CellType::Text:
      // An empty text is stored just as an Empty cell is, without a kind of its own.
      if (cell.text.empty()) break;
      v.kind = cell.label ? Kind::Label : Kind::Text;
      // Offsets rather than pointers, since appending can move the buffer. "ab" then "cde" give
      // offset 0, length 2 and offset 2, length 3.
      v.offset = static_cast<uint32_t>(batch.text.size());
      v.length = static_cast<uint32_t>(cell.text.size());
      batch.text.append(cell.text);
      break;
  }
  // Empty cells are pushed too: readers of the batch find a row by stepping width values.
  batch.values.push_back(v);
}

namespace {

fcssheet::ReadOptions walk_options(const Window& w) {
  fcssheet::ReadOptions options;
  options.rows = {w.firstRow, w.lastRow};
  options.columns = {w.firstCol, w.lastCol};
  options.trimRows = false;  // the window lies within the surveyed extent
  options.maxCells = std::numeric_limits<uint64_t>::max();  // the survey kept the limit
  return options;
}

}  // namespace

Walk::Walk(const fcssheet::SheetReader& surveyed, Window w)
    : window(w), reader(surveyed, walk_options(w)) {
  finished = w.lastRow < w.firstRow || w.lastCol < w.firstCol;
  sink.batch.width = finished ? 0 : static_cast<size_t>(w.lastCol - w.firstCol + 1);
  if (!finished) {
    const size_t width = sink.batch.width;
    // Rounds up, so a window wider than kBatchValues still gets one row a batch. If kBatchValues
    // were 1000, a width of 300 would give 1299 / 300 = 4 rows.
    reader.pause_every(static_cast<int32_t>((kBatchValues + width - 1) / width));
  }
}

// ---- Reader ---------------------------------------------------------------------

Reader::Reader(std::unique_ptr<fcshost::BlockFile> file, fcssheet::Charset charset,
               uint64_t maxCells, fcssheet::Checked check)
    : file_(std::move(file)),
      check_(std::move(check)),
      charset_(std::move(charset)),
      survey_(survey_options(maxCells), charset_),
      current_(&survey_) {
  stream_ =
      std::make_unique<fcshost::Stream>(filter(), *file_, static_cast<fcshost::Receiver&>(*this));
  formatName_ = fcssheet::open_sheet(*stream_);
  // The position right after opening, from which the survey starts.
  corner_ = stream_->save();
}

Reader::~Reader() { close(); }

template <class Pass>
void Reader::with(fcssheet::SheetReader& reader, Pass pass) {
  // A destructor puts the survey's reader back even when the pass throws.
  struct Hand {
    fcssheet::SheetReader*& current;
    fcssheet::SheetReader& back;
    ~Hand() { current = &back; }
  } hand{current_, survey_};
  current_ = &reader;
  pass();
}

void Reader::survey(fcssheet::ProgressHook interrupt) {
  // Held for the whole survey, while the hook may take the interpreter lock; a caller that waits
  // here holding that lock could deadlock.
  std::lock_guard guard(lock_);
  survey_.set_progress(std::move(interrupt));
  survey_.survey(*stream_, corner_, kCheckpointRows, checkpoints_);
  survey_.set_progress({});
  try {
    fcssheet::check_cell_limit(survey_);
  } catch (const fcssheet::CellLimitReached& e) {
    throw CellLimit(std::string(e.what()) + "; raise the limit with max_cells=N");
  }
  const auto& all = survey_.columns();
  // last_column() is an index, hence the + 1: a last column of 2 keeps three columns.
  columns_.assign(all.begin(), all.begin() + (survey_.last_column() + 1));
}

void Reader::close() {
  std::lock_guard guard(lock_);
  // Taken while the file still exists, so damage() can answer after closing; a second close leaves
  // it alone.
  if (file_ != nullptr) damageAtClose_ = first_damage(*file_, check_);
  closed_ = true;
  // The stream was built over *file_, so it goes first.
  stream_.reset();
  file_.reset();
}

std::string Reader::damage() const {
  std::lock_guard guard(lock_);
  return file_ != nullptr ? first_damage(*file_, check_) : damageAtClose_;
}

// With a last row of 99, rows -5..500 become 0..99, while 200..300 become 200..99, an inverted
// window that Walk treats as finished.
Window Reader::clip(Window asked) const {
  Window w;
  w.firstRow = std::max(asked.firstRow, 0);
  w.lastRow = std::min(asked.lastRow, survey_.last_row());
  w.firstCol = std::max(asked.firstCol, 0);
  w.lastCol = std::min(asked.lastCol, survey_.last_column());
  return w;
}

std::unique_ptr<Walk> Reader::walk(Window window) const {
  return std::make_unique<Walk>(survey_, clip(window));
}

void Reader::read_rows(Walk& walk) {
  std::lock_guard guard(lock_);
  if (stream_ == nullptr) throw Closed();
  // Cleared before the finished check, so a finished walk yields an empty batch, which callers
  // take as the end. The previous batch's values must be used by then.
  walk.sink.batch.clear();
  if (walk.finished) return;
  with(walk.reader, [&] {
    if (!walk.started) {
      // From the last checkpoint at or above the first row.
      const size_t at = std::min(static_cast<size_t>(walk.window.firstRow / kCheckpointRows),
                                 checkpoints_.size() - 1);
      // If kCheckpointRows were 1000, first row 2500 would start from checkpoint 2, at row 2000.
      // The min keeps to the last checkpoint there is.
      stream_->restore(checkpoints_[at]);
      walk.reader.begin_delivery(walk.sink, walk.layout,
                                 static_cast<int32_t>(at) * kCheckpointRows);
      walk.started = true;
    } else {
      // Another walk may have moved the shared stream since this one paused.
      stream_->restore(walk.pos);
    }
    walk.reader.run(*stream_);
  });
  walk.pos = stream_->save();
  walk.finished = walk.reader.done();
  // A failure in the sink is reported as a stop state, and becomes an exception only here.
  if (walk.reader.stopped() == fcssheet::SheetReader::Stop::SinkFailed)
    throw std::runtime_error(walk.reader.sink_error());
}

}  // namespace fcspy
