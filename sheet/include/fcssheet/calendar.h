// The calendar of display classes 6 and 7: the date of a day number and the
// time of a fraction of a day, as every front end shows them (fcsview's
// outputs, the Python package's dates and times, the browser's table).
#pragma once

#include <cstdint>

namespace fcssheet {

// A day of the Gregorian calendar.
struct CivilDate {
  int64_t year;
  unsigned month, day;  // 1..12, 1..31
  unsigned weekday;     // 0 Sunday .. 6 Saturday
  unsigned yearDay;     // 0..365
};
// The date of the day `days` after the date base (its fraction dropped).
// Returns false outside the years 0000 to 9999.
bool civil_date(double days, int64_t dateBaseJulian, CivilDate& out);
// The seconds since midnight (0..86399) of the fraction of a day in
// `value`, as append_time shows them: the latest whole second not later
// than it.
int32_t seconds_of_day(double value);

}  // namespace fcssheet
