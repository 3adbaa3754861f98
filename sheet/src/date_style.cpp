// Dates and times in the style the command line asks for: strftime
// patterns, or the numbers the file stores.
#include <fcssheet/cell.h>

#include <ctime>

namespace fcssheet {

namespace {

// strftime into `out`. The C library gives no way to tell an empty result
// from a full buffer, so a pattern that gives nothing in a large buffer
// gives nothing ("%p" in some locales).
void append_strftime(TextBuffer& out, const std::string& pattern, const std::tm& tm) {
  char small[128];
  size_t n = std::strftime(small, sizeof small, pattern.c_str(), &tm);
  if (n > 0 || pattern.empty()) {
    out.append(small, small + n);
    return;
  }
  std::string big(4096, '\0');
  n = std::strftime(big.data(), big.size(), pattern.c_str(), &tm);
  out.append(big.data(), big.data() + n);
}

void fill_date(std::tm& tm, const CivilDate& d) {
  tm.tm_year = static_cast<int>(d.year - 1900);
  tm.tm_mon = static_cast<int>(d.month) - 1;
  tm.tm_mday = static_cast<int>(d.day);
  tm.tm_wday = static_cast<int>(d.weekday);
  tm.tm_yday = static_cast<int>(d.yearDay);
  tm.tm_isdst = 0;
}

}  // namespace

bool append_date(TextBuffer& out, double days, int64_t dateBaseJulian, const DateStyle& style) {
  if (style.serial) {
    append_number(out, days);
    return true;
  }
  if (style.dateFormat.empty()) return append_date(out, days, dateBaseJulian);
  CivilDate d;
  if (!civil_date(days, dateBaseJulian, d)) return false;
  std::tm tm{};
  fill_date(tm, d);
  append_strftime(out, style.dateFormat, tm);
  return true;
}

void append_time(TextBuffer& out, double value, const DateStyle& style) {
  if (style.serial) {
    append_number(out, value);
    return;
  }
  if (style.timeFormat.empty()) {
    append_time(out, value);
    return;
  }
  const int32_t seconds = seconds_of_day(value);
  std::tm tm{};
  // A time has no date of its own: its day is the date base's (%j, %Y and
  // the like show that day).
  CivilDate d{1899, 12, 31, 0, 364};
  civil_date(0, FCS_DATE_BASE_JULIAN, d);
  fill_date(tm, d);
  tm.tm_hour = seconds / 3600;
  tm.tm_min = seconds / 60 % 60;
  tm.tm_sec = seconds % 60;
  append_strftime(out, style.timeFormat, tm);
}

bool append_display(TextBuffer& out, const Cell& cell, int64_t dateBaseJulian,
                    const DateStyle& style) {
  switch (cell.type) {
    case CellType::Date:
      if (append_date(out, cell.value, dateBaseJulian, style)) return style.serial;
      append_number(out, cell.value);
      return true;
    case CellType::Time:
      append_time(out, cell.value, style);
      return style.serial;
    case CellType::Number:
    case CellType::NotFinite:
      append_display(out, cell, dateBaseJulian);
      return true;
    case CellType::Empty:
    case CellType::Text:
      break;
  }
  append_display(out, cell, dateBaseJulian);
  return false;
}

}  // namespace fcssheet
