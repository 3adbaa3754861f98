// One cell of a sheet as the reader hands it to a front end, and the text
// forms of its values.
#pragma once

#include <fcsfilter.h>
#include <fmt/format.h>

#include <fcssheet/calendar.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fcssheet {

enum class CellType : uint8_t { Empty, Number, Date, Time, Text, NotFinite };

// Which value a NotFinite cell holds.
enum class NotFinite : uint8_t { PlusInfinity, MinusInfinity, NaN };

struct Cell {
  CellType type = CellType::Empty;
  // Number, Date, Time: the value; Date counts days from the date base,
  // Time is a fraction of a day.
  double value = 0;
  // Number, Date, Time: the display fields of the data-cell record.
  uint16_t displayClass = 0;
  uint32_t displayFlags = 0;
  uint16_t formatParam = 0;
  NotFinite notFinite = NotFinite::NaN;
  // Text: UTF-8, followed by a NUL; valid until the next cell.
  std::string_view text;
  // Text: its length in characters (one per byte of the file).
  size_t textChars = 0;
  // Text: a column label (row 0) or a row label (column 0).
  bool label = false;
};

// The cell a data-cell record describes: Empty, Number, Date, Time or
// NotFinite. Inline: it runs once a cell, and builds the cell in place.
inline Cell cell_from_record(const VwDataCellRecord& rec) {
  static_assert(std::endian::native == std::endian::little, "the file's doubles are little-endian");
  double v;
  std::memcpy(&v, rec.value, sizeof v);
  Cell c;
  if (rec.kind == VW_CELL_NOT_FINITE) {
    c.type = CellType::NotFinite;
    c.notFinite = std::isnan(v)     ? NotFinite::NaN
                  : std::signbit(v) ? NotFinite::MinusInfinity
                                    : NotFinite::PlusInfinity;
    return c;
  }
  if (rec.kind != VW_CELL_NUMBER) return c;  // empty, or a kind this program does not know
  c.value = v;
  c.displayClass = rec.displayClass;
  c.displayFlags = rec.displayFlags;
  c.formatParam = rec.formatParam;
  c.type = rec.displayClass == VW_CLASS_DATE   ? CellType::Date
           : rec.displayClass == VW_CLASS_TIME ? CellType::Time
                                               : CellType::Number;
  return c;
}

using TextBuffer = fmt::memory_buffer;

// The shortest text that reads back to the same double ("0.1", "1e+20").
void append_number(TextBuffer& out, double value);
// The decimal digits of an integer, with a '-' when negative.
void append_integer(TextBuffer& out, int64_t value);
// ISO 8601 date (YYYY-MM-DD) of the day `days` after the date base, given
// as a Julian day number. Returns false and writes nothing when the day
// lies outside the years 0000 to 9999.
bool append_date(TextBuffer& out, double days, int64_t dateBaseJulian);
// HH:MM:SS of the fraction of a day in `value` (its whole days dropped),
// cut to the second: never later than the value, so never past 23:59:59.
// A time stored to the second shows that second.
void append_time(TextBuffer& out, double value);

// "+inf", "-inf" or "NaN" (a literal: NUL follows it).
std::string_view not_finite_name(NotFinite which);

// The text that table, CSV and HTML show for a cell: a number, a date (or
// its number when out of range), a time, the text, the name of a value that
// is not finite, or nothing for an empty cell.
void append_display(TextBuffer& out, const Cell& cell, int64_t dateBaseJulian);

// How the text forms of table, CSV, TSV and HTML show dates and times: ISO
// 8601 by default, strftime patterns, or the numbers the file stores
// (fcsview's --date-format, --time-format and --dates serial). JSON and
// XLSX keep their own forms.
struct DateStyle {
  std::string dateFormat;  // empty: YYYY-MM-DD
  std::string timeFormat;  // empty: HH:MM:SS
  bool serial = false;

  bool is_default() const { return !serial && dateFormat.empty() && timeFormat.empty(); }
};

// A date or time in `style`. Returns false and writes nothing for a date
// outside the years 0000 to 9999 (shown as its number).
bool append_date(TextBuffer& out, double days, int64_t dateBaseJulian, const DateStyle& style);
void append_time(TextBuffer& out, double value, const DateStyle& style);
// append_display with the dates and times in `style`. Returns whether the
// text written is a number (a number, a value that is not finite, or a date
// or time shown as its number), as --quote nonnumeric needs to know.
bool append_display(TextBuffer& out, const Cell& cell, int64_t dateBaseJulian,
                    const DateStyle& style);

inline void append(TextBuffer& out, std::string_view s) {
  out.append(s.data(), s.data() + s.size());
}

}  // namespace fcssheet
