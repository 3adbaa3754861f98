#include <fcssheet/calendar.h>

#include <algorithm>
#include <cmath>

namespace fcssheet {

namespace {

constexpr int64_t kJulianDayOf1970 = 2440588;  // 1970-01-01
// Days that are surely outside the years 0000..9999 from any date base
// near 1900: checked before converting to an integer.
constexpr double kDayRange = 5.0e6;
// Days within which a day's seconds count exactly in a double (2^53 / 86400).
constexpr double kExactSecondsDays = 1.0e11;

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
  static constexpr unsigned kDaysBefore[12] = {0,   31,  59,  90,  120, 151,
                                               181, 212, 243, 273, 304, 334};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const unsigned yearDay = kDaysBefore[month - 1] + day - 1 + (month > 2 && leap);
  return {year, month, day, weekday, yearDay};
}

}  // namespace

bool civil_date(double days, int64_t dateBaseJulian, CivilDate& out) {
  const double whole = std::floor(days);
  if (!(std::fabs(whole) < kDayRange)) return false;
  const CivilDate d =
      civil_from_days(dateBaseJulian + static_cast<int64_t>(whole) - kJulianDayOf1970);
  if (d.year < 0 || d.year > 9999) return false;
  out = d;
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

}  // namespace fcssheet
