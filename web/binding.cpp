// The page's way into the filter: plain C functions over the sheet layer and
// the text writers, with the filter linked in (no dlopen in the browser).
//
// The page puts each file it is given into the in-memory file system, in a
// directory of its own, and works there by the file's bare name, so that
// messages and the "source" of JSON and HTML name the file as fcsview does
// when run beside it.
//
//   fcsweb_read(name)        reads the sheet into a handle (0 on failure,
//                            fcsweb_error() says why): the columns, and for
//                            every cell of the trimmed sheet, row by row, its
//                            kind and the text fcsview shows for it
//   fcsweb_values(h) ...     each cell's stored value and display fields,
//                            for the page's cell inspector
//   fcsweb_left_out(h)       what the rescue left out of a damaged file, by
//                            the checker's faults, for the page to mark
//   fcsweb_identify(name)    whether a file's first bytes are a sheet's, so
//                            that the page refuses another file unread
//   fcsweb_convert(...)      writes one of fcsview's text formats to a file,
//                            with fcsview's own writers, so the bytes are the
//                            same
//
// While a sheet is read or converted, the binding tells the page how far it
// has come (Module.onProgress(stage, thousandths)), for its progress line:
// stage 0 while the file is checked, and rebuilt when damaged, which cannot
// tell a fraction (thousandths -1); stage 1 as its rows are read.
//
// Built natively too, for the tests.
#include <fcssheet/sheet.h>
#include <fcswriters/writers.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE __attribute__((used))
#endif

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef __EMSCRIPTEN__
EM_JS(void, fcsweb_progress_to_page, (int stage, int thousandths), {
  if (Module["onProgress"]) Module["onProgress"](stage, thousandths);
});
#endif

namespace {

using namespace fcssheet;

#ifndef __EMSCRIPTEN__
// Where progress goes natively: to the tests, when they ask.
void (*g_progress)(int, int) = nullptr;
#endif

enum Stage { kChecking = 0, kRows = 1 };

void progress(Stage stage, int thousandths) {
#ifdef __EMSCRIPTEN__
  fcsweb_progress_to_page(stage, thousandths);
#else
  if (g_progress) g_progress(stage, thousandths);
#endif
}

// Hands everything on to `out`, and tells the page each thousandth of the
// rows the layout announces (those the delivery walks) as it is reached.
class RowProgress final : public SheetSink {
 public:
  explicit RowProgress(SheetSink& out) : out_(out) {}
  void begin(const SheetLayout& layout) override {
    first_ = layout.rows.first;
    count_ = std::max<int64_t>(1, int64_t{layout.rows.last} - layout.rows.first + 1);
    out_.begin(layout);
  }
  void row_begin(int32_t row) override {
    const int done =
        static_cast<int>(std::clamp<int64_t>((int64_t{row} - first_) * 1000 / count_, 0, 999));
    if (done > shown_) progress(kRows, shown_ = done);
    out_.row_begin(row);
  }
  void cell(int32_t column, const Cell& cell) override { out_.cell(column, cell); }
  void row_end() override { out_.row_end(); }
  void end() override { out_.end(); }

 private:
  SheetSink& out_;
  int64_t first_ = 0, count_ = 1;
  int shown_ = 0;
};

// What the page shows of a cell: how to align and colour it.
enum Kind : uint8_t { KEmpty, KNumber, KDate, KTime, KText, KLabel, KNotFinite };

Kind kind_of(const Cell& cell) {
  switch (cell.type) {
    case CellType::Empty:
      return KEmpty;
    case CellType::Number:
      return KNumber;
    case CellType::Date:
      return KDate;
    case CellType::Time:
      return KTime;
    case CellType::Text:
      return cell.label ? KLabel : KText;
    case CellType::NotFinite:
      return KNotFinite;
  }
  return KEmpty;
}

struct Sheet {
  std::vector<Column> columns;
  int32_t firstRow = 0;
  int32_t rowCount = 0;
  std::vector<uint8_t> kinds;     // one per cell, row by row
  std::vector<uint32_t> offsets;  // cell i's text is texts[offsets[i], offsets[i + 1])
  std::vector<char> texts;        // UTF-8
  // Of a number, date, time or value not finite: the double stored (a
  // date's day count, a time's fraction of a day) and the display fields
  // of its record; 0 for the others.
  std::vector<double> values;
  std::vector<uint16_t> classes;
  std::vector<uint32_t> flags;
  std::vector<uint16_t> params;
  std::string formatName;
  std::string warnings;  // one line each: damage of the file
  // The checker's fault count, the cells the rescue left out, and where
  // they stand: see fcsweb_left_out.
  std::vector<int32_t> leftOut{0, 0, 0};
};

// What the page marks of a damaged file: the fault count, the number of
// cells the rebuilt sheet leaves out (each once, also those whose place is
// lost), and the boxes of the cells with a known place, each with its
// fault's index. The faults lead the warnings, so that index is also the
// line of its sentence there. Cells of a file read as it is, not rebuilt,
// are not left out: the page shows what the filter reads of them.
std::vector<int32_t> left_out(const Checked& check) {
  const auto clamp = [](uint64_t n) {
    return static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
  };
  if (!check.damaged()) return {0, 0, 0};
  const std::vector<fcscheck::Fault>& faults = check.report.faults;
  std::vector<int32_t> out{clamp(faults.size()), 0, 0};
  if (!check.rescued) return out;
  out[1] = clamp(check.report.cellsAffected);
  for (size_t i = 0; i < faults.size(); ++i) {
    for (const fcscheck::CellBox& b : faults[i].cells().boxes) {
      out.insert(out.end(),
                 {static_cast<int32_t>(i), b.rowFirst, b.rowLast, b.colFirst, b.colLast});
      ++out[2];
    }
  }
  return out;
}

// The double a cell holds: its value, or the value that is not finite.
double stored(const Cell& cell) {
  switch (cell.type) {
    case CellType::Number:
    case CellType::Date:
    case CellType::Time:
      return cell.value;
    case CellType::NotFinite:
      return cell.notFinite == NotFinite::NaN             ? std::numeric_limits<double>::quiet_NaN()
             : cell.notFinite == NotFinite::MinusInfinity ? -std::numeric_limits<double>::infinity()
                                                          : std::numeric_limits<double>::infinity();
    default:
      return 0;
  }
}

// Keeps every cell's text as the table, CSV and HTML show it.
class SheetModel final : public SheetSink {
 public:
  explicit SheetModel(Sheet& sheet) : sheet_(sheet) {}
  void begin(const SheetLayout& layout) override {
    dateBase_ = layout.dateBase;
    sheet_.columns.assign(layout.columns.begin(), layout.columns.end());
    sheet_.firstRow = layout.rows.first;
    sheet_.rowCount = 0;
    sheet_.offsets.assign(1, 0);
    // Room for the cells the layout announces (an upper bound), within reason.
    const size_t cells =
        layout.has_rows()
            ? static_cast<size_t>(layout.rows.last - layout.rows.first + 1) * layout.columns.size()
            : 0;
    sheet_.kinds.reserve(std::min<size_t>(cells, size_t{1} << 22));
    sheet_.offsets.reserve(sheet_.kinds.capacity() + 1);
    sheet_.values.reserve(sheet_.kinds.capacity());
    sheet_.classes.reserve(sheet_.kinds.capacity());
    sheet_.flags.reserve(sheet_.kinds.capacity());
    sheet_.params.reserve(sheet_.kinds.capacity());
  }
  // The rows are counted as they come: the reader may walk empty rows at
  // the end without writing them.
  void row_begin(int32_t /*row*/) override { ++sheet_.rowCount; }
  void cell(int32_t /*column*/, const Cell& cell) override {
    text_.clear();
    append_display(text_, cell, dateBase_);
    sheet_.kinds.push_back(kind_of(cell));
    sheet_.texts.insert(sheet_.texts.end(), text_.data(), text_.data() + text_.size());
    sheet_.offsets.push_back(static_cast<uint32_t>(sheet_.texts.size()));
    sheet_.values.push_back(stored(cell));
    const bool numeric =
        cell.type == CellType::Number || cell.type == CellType::Date || cell.type == CellType::Time;
    sheet_.classes.push_back(numeric ? cell.displayClass : uint16_t{0});
    sheet_.flags.push_back(numeric ? cell.displayFlags : 0u);
    sheet_.params.push_back(numeric ? cell.formatParam : uint16_t{0});
  }
  void row_end() override {}
  void end() override {}

 private:
  Sheet& sheet_;
  int64_t dateBase_ = FCS_DATE_BASE_JULIAN;
  TextBuffer text_;
};

// The filter, linked into the module.
std::shared_ptr<fcshost::Filter> linked_filter() {
  static const std::shared_ptr<fcshost::Filter> filter =
      fcshost::Filter::from_entry_point(&VwGetRtns);
  return filter;
}

std::map<int, std::unique_ptr<Sheet>> g_sheets;
int g_next = 1;
std::string g_error;

// The cell limit in the page's words: it has no option to raise it.
[[noreturn]] void cell_limit_failure(const CellLimitReached& e) {
  throw std::runtime_error(std::string(e.what()) + "; the page reads no sheet that large");
}

// Reads the checked `source` into `sink` and ends it, telling the page how
// far it is; gives the damage met, one line each.
std::vector<std::string> deliver(const std::string& name, CheckedSource& source, SheetSink& sink,
                                 std::string* formatName = nullptr) {
  progress(kRows, 0);
  const Charset charset = Charset::cp437();
  const ReadOptions options;
  SheetRead read(linked_filter(), *source.file, options, charset);
  read.set_check(source.check);
  RowProgress rows(sink);
  SheetLayout layout;
  layout.source = name;
  try {
    // With a hook, the scans count the rows the delivery walks, which the
    // layout then announces: the whole that the fractions are of.
    read.find_extent([](int32_t) {});
    read.deliver(rows, layout);
  } catch (const CellLimitReached& e) {
    cell_limit_failure(e);
  }
  // The writers end with the layout, whose warnings the read holds.
  rows.end();
  if (formatName) *formatName = read.format_name();
  return {layout.warnings.begin(), layout.warnings.end()};
}

// The file checked first: a damaged file is read from its rebuilt sheet.
CheckedSource checked(const std::string& name) {
  progress(kChecking, -1);
  return open_checked(name, linked_filter());
}

std::unique_ptr<Sheet> read_sheet(const std::string& name) {
  auto sheet = std::make_unique<Sheet>();
  CheckedSource source = checked(name);
  SheetModel model(*sheet);
  // Damage the checker found (and what the rescue left out) and the host
  // noted (the filter reports none), in fcsview's words.
  for (const std::string& w : deliver(name, source, model, &sheet->formatName))
    sheet->warnings += w + "\n";
  sheet->leftOut = left_out(source.check);
  return sheet;
}

// Hands on row 0, then the rows `rows` names in that order, and no other:
// the rows the page shows, sorted and filtered. The others' cells are kept
// until the end, when they are handed on.
class ShownRows final : public SheetSink {
 public:
  ShownRows(SheetSink& out, const std::vector<int32_t>& rows) : out_(out), order_(rows) {
    for (int32_t r : rows) wanted_.emplace(r, 0);
  }
  void begin(const SheetLayout& layout) override { out_.begin(layout); }
  void row_begin(int32_t row) override {
    row_ = row;
    keep_ = row != 0 && wanted_.count(row);
    if (row == 0) out_.row_begin(row);
    if (keep_) {
      wanted_[row] = rows_.size();
      rows_.push_back({row, {}});
    }
  }
  void cell(int32_t column, const Cell& cell) override {
    if (row_ == 0) return out_.cell(column, cell);
    if (!keep_) return;
    Kept k{column, cell, texts_.size(), cell.text.size()};
    texts_.append(cell.text.data(), cell.text.size());
    texts_.push_back('\0');
    rows_.back().cells.push_back(k);
  }
  void row_end() override {
    if (row_ == 0) out_.row_end();
  }
  void end() override {
    for (int32_t r : order_) {
      const auto it = wanted_.find(r);
      if (it == wanted_.end() || it->second >= rows_.size() || rows_[it->second].row != r) continue;
      out_.row_begin(r);
      for (Kept& k : rows_[it->second].cells) {
        k.cell.text = std::string_view(texts_.data() + k.at, k.size);
        out_.cell(k.column, k.cell);
      }
      out_.row_end();
    }
    out_.end();
  }

 private:
  struct Kept {
    int32_t column;
    Cell cell;
    size_t at, size;
  };
  struct Row {
    int32_t row;
    std::vector<Kept> cells;
  };
  SheetSink& out_;
  std::vector<int32_t> order_;
  std::map<int32_t, size_t> wanted_;
  std::vector<Row> rows_;
  std::string texts_;
  int32_t row_ = 0;
  bool keep_ = false;
};

// The rows the next conversion writes, when the page asks for what it
// shows: see fcsweb_shown_rows.
std::vector<int32_t> g_rows;
bool g_rowsShown = false;

// fcsview's options of the text formats, as the page offers them.
struct ConvertOptions {
  bool crlf = false;
  bool bom = false;
  char delimiter = '\0';
  std::string encoding;
  fcssheet::DateStyle dates;
};

// One of fcsview's text formats by its name.
std::unique_ptr<SheetSink> text_writer(const std::string& format,
                                       std::unique_ptr<fcswriters::Output> out,
                                       const ConvertOptions& o) {
  fcswriters::WriterOptions options;
  options.crlf = o.crlf;
  options.bom = o.bom;
  options.delimiter = o.delimiter;
  options.encoding = o.encoding;
  options.dates = o.dates;
  if (format == "csv" || format == "tsv")
    return fcswriters::make_delimited_writer(std::move(out), format == "tsv", options);
  if (format == "json") return fcswriters::make_json_writer(std::move(out), options);
  if (format == "html") return fcswriters::make_html_writer(std::move(out), o.dates);
  throw std::runtime_error("no format " + format);
}

void write_all(std::FILE* out, const std::string& output, const void* data, size_t size) {
  if (size && std::fwrite(data, 1, size, out) != size)
    throw std::runtime_error("cannot write " + output + ": " + std::strerror(errno));
}

// Writes `name` as `format` to the file `output`, which is removed again
// when that fails. Besides the text formats: "ss", the sheet the filter
// reads (rebuilt of the sound parts when damaged), as fcsview's --to ss;
// "rescue", what the rebuilt sheet leaves out, as fcsview's NAME.rescue.txt.
void convert(const std::string& name, const std::string& format, const ConvertOptions& options,
             const std::string& output) {
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + output + ": " + std::strerror(errno));
  try {
    CheckedSource source = checked(name);
    if (format == "ss") {
      const FileBytes bytes(*source.file);
      write_all(out, output, bytes.bytes().data(), bytes.bytes().size());
    } else if (format == "rescue") {
      // What was left out, then the damage found, as the warnings say it.
      Sheet sheet;
      SheetModel model(sheet);
      const std::vector<std::string> warnings = deliver(name, source, model);
      std::string text = name + ": converted from the sheet rebuilt of its sound parts\n";
      for (const std::string& l : source.check.leftOut) text += l + "\n";
      if (source.check.leftOut.empty()) text += "nothing was left out\n";
      text += "The damage found:\n";
      for (const std::string& w : warnings) text += w + "\n";
      write_all(out, output, text.data(), text.size());
    } else {
      auto writer =
          text_writer(format, std::make_unique<fcswriters::StdioOutput>(out, output), options);
      std::unique_ptr<ShownRows> shown;
      if (g_rowsShown) shown = std::make_unique<ShownRows>(*writer, g_rows);
      SheetSink& sink = shown ? static_cast<SheetSink&>(*shown) : *writer;
      deliver(name, source, sink);
    }
    if (std::fclose(std::exchange(out, nullptr)) != 0)
      throw std::runtime_error("cannot write " + output + ": " + std::strerror(errno));
  } catch (...) {
    if (out) std::fclose(out);
    std::remove(output.c_str());
    throw;
  }
}

Sheet* find(int handle) {
  auto it = g_sheets.find(handle);
  return it == g_sheets.end() ? nullptr : it->second.get();
}

const Column* column(int handle, int index) {
  const Sheet* s = find(handle);
  if (!s || index < 0 || static_cast<size_t>(index) >= s->columns.size()) return nullptr;
  return &s->columns[static_cast<size_t>(index)];
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* fcsweb_error() { return g_error.c_str(); }

EMSCRIPTEN_KEEPALIVE int fcsweb_read(const char* name) {
  try {
    g_sheets[g_next] = read_sheet(name);
    return g_next++;
  } catch (const std::exception& e) {
    g_error = e.what();
  } catch (...) {
    g_error = "unknown failure";
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE void fcsweb_free(int h) { g_sheets.erase(h); }

// What a handle holds. A handle or column the page does not have gives
// nothing (0, an empty text, a null pointer) rather than reading astray.
EMSCRIPTEN_KEEPALIVE int fcsweb_column_count(int h) {
  const Sheet* s = find(h);
  return s ? static_cast<int>(s->columns.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE int fcsweb_column_width(int h, int i) {
  const Column* c = column(h, i);
  return c ? static_cast<int>(c->width) : 0;
}
EMSCRIPTEN_KEEPALIVE int fcsweb_column_number(int h, int i) {
  const Column* c = column(h, i);
  return c ? c->number : 0;
}
EMSCRIPTEN_KEEPALIVE const char* fcsweb_column_name(int h, int i) {
  const Column* c = column(h, i);
  return c ? c->name.c_str() : "";
}
EMSCRIPTEN_KEEPALIVE int fcsweb_first_row(int h) {
  const Sheet* s = find(h);
  return s ? s->firstRow : 0;
}
EMSCRIPTEN_KEEPALIVE int fcsweb_row_count(int h) {
  const Sheet* s = find(h);
  return s ? s->rowCount : 0;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* fcsweb_kinds(int h) {
  const Sheet* s = find(h);
  return s ? s->kinds.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const uint32_t* fcsweb_offsets(int h) {
  const Sheet* s = find(h);
  return s ? s->offsets.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const char* fcsweb_texts(int h) {
  const Sheet* s = find(h);
  return s ? s->texts.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int fcsweb_text_bytes(int h) {
  const Sheet* s = find(h);
  return s ? static_cast<int>(s->texts.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE const double* fcsweb_values(int h) {
  const Sheet* s = find(h);
  return s ? s->values.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const uint16_t* fcsweb_classes(int h) {
  const Sheet* s = find(h);
  return s ? s->classes.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const uint32_t* fcsweb_flags(int h) {
  const Sheet* s = find(h);
  return s ? s->flags.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const uint16_t* fcsweb_params(int h) {
  const Sheet* s = find(h);
  return s ? s->params.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const char* fcsweb_format_name(int h) {
  const Sheet* s = find(h);
  return s ? s->formatName.c_str() : "";
}
EMSCRIPTEN_KEEPALIVE const char* fcsweb_warnings(int h) {
  const Sheet* s = find(h);
  return s ? s->warnings.c_str() : "";
}

// Of a damaged file: {faults, cells left out, boxes}, then for each box
// {fault, rowFirst, rowLast, colFirst, colLast} in sheet coordinates (row 0
// the column labels, column 0 the row labels). Boxes only when the sheet
// shown is the rebuilt one; {0, 0, 0} for a sound file.
EMSCRIPTEN_KEEPALIVE const int32_t* fcsweb_left_out(int h) {
  const Sheet* s = find(h);
  return s ? s->leftOut.data() : nullptr;
}

// Whether the file `name`, which may hold only the first bytes of a larger
// one, is a sheet: 1 when the filter accepts it, 0 when it is no First
// Choice spreadsheet whatever follows (fcsweb_error() says so, in
// fcsview's words), -1 when only the whole file can tell (one cut short).
EMSCRIPTEN_KEEPALIVE int fcsweb_identify(const char* name) {
  const Identity id = identify(linked_filter(), name);
  if (id.accepted) return 1;
  g_error = id.description;
  return id.description == "not a First Choice spreadsheet" ? 0 : -1;
}

// Writes `name` as `format` ("csv", "tsv", "json", "html", "ss" or
// "rescue") to `output`, with fcsview's options: --crlf, --bom, --delimiter
// (a byte; 0 for the format's own), --encoding, --date-format and
// --time-format (empty for the defaults). 0 on success, else fcsweb_error()
// says why.
EMSCRIPTEN_KEEPALIVE int fcsweb_convert_with(const char* name, const char* format, int crlf,
                                             int bom, int delimiter, const char* encoding,
                                             const char* dateFormat, const char* timeFormat,
                                             const char* output) {
  try {
    ConvertOptions options;
    options.crlf = crlf != 0;
    options.bom = bom != 0;
    options.delimiter = static_cast<char>(delimiter);
    options.encoding = encoding;
    options.dates.dateFormat = dateFormat;
    options.dates.timeFormat = timeFormat;
    const auto once = [] {
      g_rowsShown = false;
      g_rows.clear();
    };
    try {
      convert(name, format, options, output);
    } catch (...) {
      once();
      throw;
    }
    once();
    return 0;
  } catch (const std::exception& e) {
    g_error = e.what();
  } catch (...) {
    g_error = "unknown failure";
  }
  return 1;
}

// The rows the next fcsweb_convert_with writes of the text formats, after
// row 0 and in this order (the page's sorted and filtered rows); a
// negative count: all, as fcsview writes them. Taken by that conversion.
EMSCRIPTEN_KEEPALIVE void fcsweb_shown_rows(const int32_t* rows, int count) {
  g_rowsShown = count >= 0;
  g_rows.assign(rows, rows + std::max(count, 0));
}

#ifndef __EMSCRIPTEN__
// Natively, where progress goes instead of Module.onProgress (none: nowhere).
void fcsweb_set_progress(void (*hook)(int stage, int thousandths)) { g_progress = hook; }
#endif

// The same with fcsview's defaults but for --crlf.
EMSCRIPTEN_KEEPALIVE int fcsweb_convert(const char* name, const char* format, int crlf,
                                        const char* output) {
  return fcsweb_convert_with(name, format, crlf, 0, 0, "", "", "", output);
}

}  // extern "C"
