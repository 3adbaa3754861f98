#include <fcssheet/cell.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace fcssheet {

namespace {

// Two digits of a value below 100 at w.
char* write_two(char* w, unsigned n) {
  std::memcpy(w, detail::kDigitPairs + 2 * n, 2);
  return w + 2;
}

}  // namespace

// The values the bits leave open: a decimal fraction such as 61.4, which no
// binary fraction holds. m / 10^k == value, with m below 2^51, is the only
// multiple of 10^-k within half a unit in the last place of the value, so
// the smallest k that gives one gives the shortest digits.
bool detail::scaled_decimal_of(double value, Decimal& d) {
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
  static constexpr double kBelow = 2251799813685248.0;  // 2^51
  for (int k = 0; k < 5; ++k) {
    const double m = value * kScale[k];
    if (!(std::fabs(m) < kBelow)) return false;  // larger k only scale further
    const auto whole = static_cast<int64_t>(m);
    if (static_cast<double>(whole) != m || m / kScale[k] != value) continue;
    auto n = static_cast<uint64_t>(whole < 0 ? -whole : whole);
    int decimals = k;
    while (decimals > 0 && n % 10 == 0) {  // trailing zeros are not shown
      n /= 10;
      --decimals;
    }
    d = {n, decimals};
    return true;
  }
  return false;
}

// The shortest digits from std::to_chars, laid out as fmt's "{}" does:
// positional from 1e-4 up to below 1e16, else with an exponent of at least
// two digits ("1e+20", "5e-324"). Apart from append_number, whose common
// case then needs no room for it.
void detail::append_shortest(TextBuffer& out, double value) {
  if (!std::isfinite(value)) {
    fmt::format_to(std::back_inserter(out), "{}", value);
    return;
  }
  constexpr size_t kMost = 32;  // "-1.2345678901234567e-308" and room
  char sci[kMost];
  const char* end = std::to_chars(sci, sci + kMost, value, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<size_t>(end - sci)));
  int exp = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exp);
  const size_t at = out.size();
  if (exp < -4 || exp >= 16) {
    out.append(sci, end);
    return;
  }
  // Digits without the sign and the point.
  const bool negative = sci[0] == '-';
  const char* first = sci + negative;
  char digits[20];
  size_t n = 0;
  for (const char* c = first; c < e; ++c)
    if (*c != '.') digits[n++] = *c;
  out.try_resize(at + kMost);
  char* w = out.data() + at;
  if (negative) *w++ = '-';
  if (exp < 0) {
    *w++ = '0';
    *w++ = '.';
    for (int i = -1; i > exp; --i) *w++ = '0';
    std::memcpy(w, digits, n);
    w += n;
  } else if (static_cast<size_t>(exp) + 1 >= n) {
    std::memcpy(w, digits, n);
    w += n;
    for (size_t i = n; i < static_cast<size_t>(exp) + 1; ++i) *w++ = '0';
  } else {
    const auto whole = static_cast<size_t>(exp) + 1;
    std::memcpy(w, digits, whole);
    w += whole;
    *w++ = '.';
    std::memcpy(w, digits + whole, n - whole);
    w += n - whole;
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

bool append_date(TextBuffer& out, double days, int64_t dateBaseJulian) {
  CivilDate d;
  if (!civil_date(days, dateBaseJulian, d)) return false;
  // YYYY-MM-DD: the year lies within 0000 to 9999.
  char text[10];
  const auto year = static_cast<unsigned>(d.year);
  char* w = write_two(text, year / 100);
  w = write_two(w, year % 100);
  *w++ = '-';
  w = write_two(w, static_cast<unsigned>(d.month));
  *w++ = '-';
  write_two(w, static_cast<unsigned>(d.day));
  out.append(text, text + sizeof text);
  return true;
}

void append_time(TextBuffer& out, double value) {
  const int32_t seconds = seconds_of_day(value);
  // HH:MM:SS, each below 100 (the hours below 24).
  char text[8];
  const auto s = static_cast<unsigned>(seconds);
  char* w = write_two(text, s / 3600);
  *w++ = ':';
  w = write_two(w, s / 60 % 60);
  *w++ = ':';
  write_two(w, s % 60);
  out.append(text, text + sizeof text);
}

std::string_view not_finite_name(NotFinite which) {
  switch (which) {
    case NotFinite::PlusInfinity:
      return "+inf";
    case NotFinite::MinusInfinity:
      return "-inf";
    case NotFinite::NaN:
      break;
  }
  return "NaN";
}

void append_display(TextBuffer& out, const Cell& cell, int64_t dateBaseJulian) {
  switch (cell.type) {
    case CellType::Empty:
      return;
    case CellType::Number:
      append_number(out, cell.value);
      return;
    case CellType::Date:
      if (!append_date(out, cell.value, dateBaseJulian)) append_number(out, cell.value);
      return;
    case CellType::Time:
      append_time(out, cell.value);
      return;
    case CellType::Text:
      append(out, cell.text);
      return;
    case CellType::NotFinite:
      append(out, not_finite_name(cell.notFinite));
      return;
  }
}

}  // namespace fcssheet
