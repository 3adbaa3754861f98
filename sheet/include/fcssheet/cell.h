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

// Makes `c` the cell a data-cell record describes: Empty, Number, Date,
// Time or NotFinite, every field written (the text fields empty). Inline:
// it runs once a cell, and writes the receiver's cell in place.
inline void set_from_record(Cell& c, const VwDataCellRecord& rec) {
  static_assert(std::endian::native == std::endian::little, "the file's doubles are little-endian");
  double v;
  std::memcpy(&v, rec.value, sizeof v);
  c.text = {};
  c.textChars = 0;
  c.label = false;
  c.notFinite = NotFinite::NaN;
  if (rec.kind == VW_CELL_NUMBER) [[likely]] {
    c.type = rec.displayClass == VW_CLASS_DATE   ? CellType::Date
             : rec.displayClass == VW_CLASS_TIME ? CellType::Time
                                                 : CellType::Number;
    c.value = v;
    c.displayClass = rec.displayClass;
    c.displayFlags = rec.displayFlags;
    c.formatParam = rec.formatParam;
    return;
  }
  c.value = 0;
  c.displayClass = 0;
  c.displayFlags = 0;
  c.formatParam = 0;
  if (rec.kind == VW_CELL_NOT_FINITE) {
    c.type = CellType::NotFinite;
    c.notFinite = std::isnan(v)     ? NotFinite::NaN
                  : std::signbit(v) ? NotFinite::MinusInfinity
                                    : NotFinite::PlusInfinity;
    return;
  }
  c.type = CellType::Empty;  // empty, or a kind this program does not know
}

// The cell a data-cell record describes (see set_from_record).
inline Cell cell_from_record(const VwDataCellRecord& rec) {
  Cell c;
  set_from_record(c, rec);
  return c;
}

using TextBuffer = fmt::memory_buffer;

// A double's magnitude as `digits` x 10^-`decimals`: a whole number of
// ten-thousandths or coarser, below 2^51 once scaled (counts, amounts of
// money, the common values). Such a decimal is the only multiple of
// 10^-decimals within half a unit in the last place of the double, and no
// coarser decimal lies there, so its digits (no trailing zero behind the
// point) are the shortest that read back.
struct Decimal {
  uint64_t digits = 0;
  int decimals = 0;
};

namespace detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal of a value the bits do not settle (see decimal_of), by
// scaling; false when it is none.
bool scaled_decimal_of(double value, Decimal& d);
// The shortest digits of any double, laid out as fmt's "{}" lays them out.
void append_shortest(TextBuffer& out, double value);

}  // namespace detail

// The decimal of `value` when the double holds it exactly: an integer, or
// a binary fraction of at most four places (n / 2^f == n * 5^f / 10^f),
// below 2^51 once scaled. False for any other value, which may still be a
// decimal (decimal_of).
inline bool exact_decimal_of(double value, Decimal& d) {
  constexpr uint64_t kBelow = uint64_t{1} << 51;
  const auto bits = std::bit_cast<uint64_t>(value);
  if ((bits << 1) == 0) {  // +0 or -0
    d = {0, 0};
    return true;
  }
  const auto biased = static_cast<int>(bits >> 52 & 0x7FF);
  const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  // value = mantissa x 2^-shift; a normal value with shift >= 2 is below 2^51.
  const int shift = 1075 - biased;
  if (biased != 0 && shift >= 2 && shift < 64) [[likely]] {
    const int zeros = std::countr_zero(mantissa);
    if (zeros >= shift) {
      d = {mantissa >> shift, 0};
      return true;
    }
    static constexpr uint64_t kPow5[] = {1, 5, 25, 125, 625};
    const int places = shift - zeros;
    if (places <= 4) {
      const uint64_t n = (mantissa >> zeros) * kPow5[places];
      if (n < kBelow) {
        d = {n, places};
        return true;
      }
    }
  }
  return false;
}

// The decimal of `value` (see Decimal), or false when it is none. Most
// values are settled by their bits (exact_decimal_of); a decimal fraction
// such as 61.4, which no double holds exactly, by scaling.
inline bool decimal_of(double value, Decimal& d) {
  return exact_decimal_of(value, d) || detail::scaled_decimal_of(value, d);
}

// Writes the decimal (with a '-' first when `negative`) at `w`, which has
// room for 24 bytes; returns the end. The digits are laid out right to left
// in the first half of a scratch array, and 24 bytes from the first are
// copied: a copy of fixed size, which compiles to a few moves.
inline char* write_decimal(char* w, bool negative, Decimal d) {
  constexpr size_t kMost = 24;  // sign, 20 digits (or 16 and a point)
  char text[2 * kMost];
  char* const end = text + kMost;
  char* first = end;
  uint64_t n = d.digits;
  int decimals = d.decimals;
  if (decimals > 0) {
    for (; decimals >= 2; decimals -= 2) {
      first -= 2;
      std::memcpy(first, detail::kDigitPairs + 2 * (n % 100), 2);
      n /= 100;
    }
    if (decimals == 1) {
      *--first = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    *--first = '.';
  }
  while (n >= 100) {
    first -= 2;
    std::memcpy(first, detail::kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    first -= 2;
    std::memcpy(first, detail::kDigitPairs + 2 * n, 2);
  } else {
    *--first = static_cast<char>('0' + n);
  }
  if (negative) *--first = '-';
  // The bytes copied past the end land in the room behind the text and
  // are not part of it.
  std::memcpy(w, first, kMost);
  return w + (end - first);
}

// The shortest text that reads back to the same double ("0.1", "1e+20"),
// laid out as fmt's "{}" lays it out.
inline void append_number(TextBuffer& out, double value) {
  Decimal d;
  if (decimal_of(value, d)) [[likely]] {
    const size_t at = out.size();
    out.reserve(at + 24);
    char* const w = out.data() + at;
    out.resize(static_cast<size_t>(write_decimal(w, std::signbit(value), d) - out.data()));
    return;
  }
  detail::append_shortest(out, value);
}

// The decimal digits of an integer, with a '-' when negative.
inline void append_integer(TextBuffer& out, int64_t value) {
  const size_t at = out.size();
  out.reserve(at + 24);
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* const end = write_decimal(out.data() + at, value < 0, {magnitude, 0});
  out.resize(static_cast<size_t>(end - out.data()));
}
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
