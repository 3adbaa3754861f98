#include "cell.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace fcsview {

namespace {

constexpr int64_t kJulianDayOf1970 = 2440588;  // 1970-01-01
// Days that are surely outside the years 0000..9999 from any date base
// near 1900: checked before converting to an integer.
constexpr double kDayRange = 5.0e6;
// Days within which a day's seconds count exactly in a double (2^53 / 86400).
constexpr double kExactSecondsDays = 1.0e11;

double value_of(const VwDataCellRecord& rec) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | rec.value[i];  // little-endian in the file
  return std::bit_cast<double>(bits);
}

// Gregorian date of a day counted from 1970-01-01.
CivilDate civil_from_days(int64_t z) {
  const unsigned weekday = static_cast<unsigned>(((z % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
  static constexpr unsigned kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const unsigned yearDay = kDaysBefore[month - 1] + day - 1 + (month > 2 && leap);
  return {year, month, day, weekday, yearDay};
}

}  // namespace

Cell cell_from_record(const VwDataCellRecord& rec) {
  Cell c;
  if (rec.kind == VW_CELL_NOT_FINITE) {
    const double v = value_of(rec);
    c.type = CellType::NotFinite;
    c.notFinite = std::isnan(v)   ? NotFinite::NaN
                  : std::signbit(v) ? NotFinite::MinusInfinity
                                    : NotFinite::PlusInfinity;
    return c;
  }
  if (rec.kind != VW_CELL_NUMBER) return c;  // empty, or a kind this program does not know
  c.value = value_of(rec);
  c.displayClass = rec.displayClass;
  c.displayFlags = rec.displayFlags;
  c.formatParam = rec.formatParam;
  c.type = rec.displayClass == VW_CLASS_DATE   ? CellType::Date
           : rec.displayClass == VW_CLASS_TIME ? CellType::Time
                                               : CellType::Number;
  return c;
}

void append_number(TextBuffer& out, double value) { fmt::format_to(std::back_inserter(out), "{}", value); }

bool civil_date(double days, int64_t dateBaseJulian, CivilDate& out) {
  const double whole = std::floor(days);
  if (!(std::fabs(whole) < kDayRange)) return false;
  const CivilDate d = civil_from_days(dateBaseJulian + static_cast<int64_t>(whole) - kJulianDayOf1970);
  if (d.year < 0 || d.year > 9999) return false;
  out = d;
  return true;
}

bool append_date(TextBuffer& out, double days, int64_t dateBaseJulian) {
  CivilDate d;
  if (!civil_date(days, dateBaseJulian, d)) return false;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", d.year, d.month, d.day);
  return true;
}

int32_t seconds_of_day(double value) {
  const double day = std::floor(value);
  long long seconds = static_cast<long long>((value - day) * 86400.0);
  // The time of a value is the latest whole second not later than it. A
  // second is reached when the value is no more than a few units of its
  // last place below the double nearest to that second: a time entered or
  // summed to the second lies that close, and the product above may round
  // either way. (Whole seconds since day 0 are exact below 2^53.)
  if (std::fabs(day) < kExactSecondsDays) {
    const auto reached = [day, value](long long s) {
      const double t = (day * 86400.0 + static_cast<double>(s)) / 86400.0;
      const double ulp = std::nextafter(std::fabs(t), INFINITY) - std::fabs(t);
      return value >= t - 4 * ulp;
    };
    if (seconds < 86399 && reached(seconds + 1)) ++seconds;
    if (seconds > 0 && !reached(seconds)) --seconds;
  }
  // Never the next midnight: a fraction just below 1 stays on 23:59:59.
  seconds = std::clamp(seconds, 0LL, 86399LL);
  return static_cast<int32_t>(seconds);
}

void append_time(TextBuffer& out, double value) {
  const int32_t seconds = seconds_of_day(value);
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60,
                 seconds % 60);
}

std::string_view not_finite_name(NotFinite which) {
  switch (which) {
    case NotFinite::PlusInfinity: return "+inf";
    case NotFinite::MinusInfinity: return "-inf";
    case NotFinite::NaN: break;
  }
  return "NaN";
}

void append_display(TextBuffer& out, const Cell& cell, int64_t dateBaseJulian) {
  switch (cell.type) {
    case CellType::Empty: return;
    case CellType::Number: append_number(out, cell.value); return;
    case CellType::Date:
      if (!append_date(out, cell.value, dateBaseJulian)) append_number(out, cell.value);
      return;
    case CellType::Time: append_time(out, cell.value); return;
    case CellType::Text: append(out, cell.text); return;
    case CellType::NotFinite: append(out, not_finite_name(cell.notFinite)); return;
  }
}

}  // namespace fcsview
