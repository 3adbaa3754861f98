// The text forms of cell values (dates, times, numbers), the reading of
// data-cell records, and the character sets.
#include <fcssheet/cell.h>
#include <fcssheet/charset.h>

#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

namespace fcssheet {
namespace {

std::string date_text(double days) {
  TextBuffer out;
  if (!append_date(out, days, FCS_DATE_BASE_JULIAN)) return "(out of range)";
  return fmt::to_string(out);
}

// The two ends accepted, -693960 and 2958464, enclose 3652425 days, which is the years 0000 to
// 9999 at 146097 days per 400 years. A fraction of a day does not change the date. 1e300 fits no
// integer type, so the range has to be checked before the value is converted to one.
TEST(DateText, CountsDaysFromTheLastDayOf1899) {
  const struct {
    double days;
    const char* text;
  } cases[] = {
      {1, "1900-01-01"},           {0, "1899-12-31"},       {-1, "1899-12-30"},
      {59, "1900-02-28"},          {60, "1900-03-01"},  // 1900 has no 29 February
      {365, "1900-12-31"},         {366, "1901-01-01"},     {34701, "1995-01-03"},
      {34701.99, "1995-01-03"},    {36584, "2000-02-29"},   {2958464, "9999-12-31"},
      {2958465, "(out of range)"}, {-693960, "0000-01-01"}, {-693961, "(out of range)"},
      {1e300, "(out of range)"},
  };
  for (const auto& c : cases) EXPECT_EQ(date_text(c.days), c.text) << c.days;
}

TEST(DateText, FollowsTheAnnouncedDateBase) {
  TextBuffer out;
  // Moving the base by 366 makes day 1 what day 367 is by default: day 366 is 1901-01-01, so the
  // result is the day after it.
  ASSERT_TRUE(append_date(out, 1, FCS_DATE_BASE_JULIAN + 366));
  EXPECT_EQ(fmt::to_string(out), "1901-01-02");
}

// Cut to the second, never later than the value and never the next
// midnight; a time stored to the second, or within a few units of the last
// place of it, shows that second.
TEST(TimeText, ShowsTheFractionOfADayCutToTheSecond) {
  // This is 19/48, which no double holds exactly, so a plain cut could show 09:29:59. By contrast
  // 0.59375 is 19/32 and exact.
  const double nineThirty = 34200.0 / 86400;
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {0.5, "12:00:00"},
      {0.75, "18:00:00"},
      {0.59375, "14:15:00"},
      {1.0 / 86400, "00:00:01"},
      {nineThirty, "09:30:00"},
      {1.0 / 24 + 1.0 / 1440, "01:01:00"},  // a sum a unit of the last place below
      {std::nextafter(0.5, 0.0), "12:00:00"},
      {0.5 - 1e-9, "11:59:59"},  // 86 microseconds before noon
      {(43200 - 0.001) / 86400, "11:59:59"},
      {(43200 + 0.999) / 86400, "12:00:00"},  // not rounded up
      {0.999999, "23:59:59"},
      {0.99999999, "23:59:59"},
      {0.9999999999, "23:59:59"},
      {std::nextafter(1.0, 0.0), "23:59:59"},
      {1.25, "06:00:00"},
      {-0.25, "18:00:00"},
      {34701.5, "12:00:00"},
      {34701 + nineThirty, "09:30:00"},
      {2958464.999999, "23:59:59"},
      {1e300, "00:00:00"},
  };
  // The fraction counts upward from the whole day below, so -0.25 is 0.75 of a day, or 18:00:00.
  // The allowance for rounding is tiny: one unit of the last place below 0.5 shows noon, but 1e-9
  // below it does not. It also stops short of midnight: the double just below 1.0 stays at
  // 23:59:59.
  for (const auto& c : cases) {
    TextBuffer out;
    append_time(out, c.value);
    EXPECT_EQ(fmt::to_string(out), c.text) << std::setprecision(17) << c.value;
  }
}

// strftime sees the weekday and the day of the year of the calendar, not
// of the day count: 1900 is no leap year, 2000 is.
TEST(DateStyleText, PatternsSeeTheRightWeekdayAndDayOfTheYear) {
  // append_date takes the first pattern and append_time the second. The expected names of days are
  // those of the C locale.
  const DateStyle style{"%a %j %d.%m.%Y", "", false};
  const struct {
    double days;
    const char* text;
  } cases[] = {
      {1, "Mon 001 01.01.1900"},        {59, "Wed 059 28.02.1900"},
      {60, "Thu 060 01.03.1900"},       {365, "Mon 365 31.12.1900"},
      {34701.75, "Tue 003 03.01.1995"}, {36585, "Wed 061 01.03.2000"},
      {36890, "Sun 366 31.12.2000"},    {2958465, "(number)"},
  };
  // Day 60 is 1 March 1900, day 31 + 28 + 1 = 60 of its year; day 36585 is 1 March 2000, day 31 +
  // 29 + 1 = 61. A pattern does not widen the range: 2958465 is refused here too.
  for (const auto& c : cases) {
    TextBuffer out;
    EXPECT_EQ(
        append_date(out, c.days, FCS_DATE_BASE_JULIAN, style) ? fmt::to_string(out) : "(number)",
        c.text)
        << c.days;
  }
  TextBuffer time;
  append_time(time, 0.59375, DateStyle{"", "%I.%M.%S %p", false});
  EXPECT_EQ(fmt::to_string(time), "02.15.00 PM");
}

TEST(NumberText, IsTheShortestThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"}, {100, "100"},       {1e20, "1e+20"},    {0.1 + 0.2, "0.30000000000000004"},
      {-7, "-7"},   {5e-324, "5e-324"}, {1234.5, "1234.5"},
  };
  for (const auto& c : cases) {
    TextBuffer out;
    append_number(out, c.value);
    const std::string text = fmt::to_string(out);
    EXPECT_EQ(text, c.text);
    // Guards the other side of shortness: dropping a digit too many, as in writing 0.1 + 0.2 as
    // 0.3, would read back as a different double.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
  }
}

// The layout follows fmt's "{}" exactly: positional from 1e-4 to below
// 1e16, else with an exponent. Compared on the boundaries of that rule and
// on doubles of random bits and of few digits.
TEST(NumberText, IsLaidOutAsFmtLaysOutTheShortestDigits) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-4,
                                9.999e-5,
                                1e-5,
                                1.5e-4,
                                0.00012345678901234567,
                                1e15,
                                9999999999999998,
                                1e16,
                                1.5e16,
                                123456789012345680.0,
                                1e21,
                                1.7976931348623157e308,
                                2.2250738585072014e-308,
                                4.9e-324,
                                0.5,
                                12.25,
                                -1234.5,
                                1e-7,
                                100,
                                120,
                                1.2};
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const double bits = std::bit_cast<double>(x);
    if (std::isfinite(bits)) values.push_back(bits);
    values.push_back(static_cast<double>(static_cast<int64_t>(x >> 40) - (1 << 23)) /
                     std::pow(10.0, static_cast<int>(x % 24) - 4));
    // Binary fractions of up to eight places, of every size up to 2^53,
    // across the bound of 2^51 on the scaled digits.
    values.push_back(std::ldexp(static_cast<double>(x >> (11 + x % 53)), -static_cast<int>(x % 9)));
  }
  for (int places = 0; places <= 6; ++places)
    for (const double n : {2251799813685247.0, 2251799813685248.0, 450359962737049.0,
                           450359962737050.0, 3602879701896396.0, 3602879701896397.0})
      for (const double v : {n / 5e5, n / 625, n / 125, n, std::ldexp(n, -places)})
        values.push_back(std::ldexp(std::floor(std::ldexp(v, places)), -places));
  for (double v : values) {
    TextBuffer out;
    out.push_back('>');  // appends behind what the buffer holds
    append_number(out, v);
    ASSERT_EQ(fmt::to_string(out), ">" + fmt::format("{}", v)) << std::bit_cast<uint64_t>(v);
  }
  for (int64_t n :
       {int64_t{0}, int64_t{7}, int64_t{-10}, int64_t{99}, int64_t{100}, int64_t{2415020},
        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    TextBuffer out;
    append_integer(out, n);
    EXPECT_EQ(fmt::to_string(out), std::to_string(n));
  }
}

// Flags 8 and parameter 2 are the same in all records, so that a test can look for them unchanged
// in the cell.
VwDataCellRecord record(uint16_t kind, uint16_t displayClass, double value) {
  VwDataCellRecord rec{};
  rec.size = 32;
  rec.kind = kind;
  rec.displayClass = displayClass;
  rec.displayFlags = 8;
  rec.formatParam = 2;
  rec.valueMark = kind == VW_CELL_EMPTY ? 0 : 1;
  const auto bits = std::bit_cast<uint64_t>(value);
  // Lowest byte first, whatever the byte order of the machine: 1234.5 has the bits
  // 0x40934A0000000000, so value[7] is 0x40 and value[6] is 0x93.
  for (int i = 0; i < 8; ++i) rec.value[i] = static_cast<uint8_t>(bits >> (8 * i));
  return rec;
}

// The kind settles empty and not finite; only among numbers does the class choose between date,
// time and plain number, and classes 1, 2 and 4 all give the last.
TEST(CellFromRecord, TypesEachKindAndClass) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    VwDataCellRecord rec;
    CellType type;
  } cases[] = {
      {record(VW_CELL_NUMBER, 2, 1234.5), CellType::Number},
      {record(VW_CELL_NUMBER, 1, 1), CellType::Number},
      {record(VW_CELL_NUMBER, 4, 1), CellType::Number},
      {record(VW_CELL_NUMBER, VW_CLASS_DATE, 34701), CellType::Date},
      {record(VW_CELL_NUMBER, VW_CLASS_TIME, 0.5), CellType::Time},
      {record(VW_CELL_EMPTY, 0, 0), CellType::Empty},
      {record(VW_CELL_NOT_FINITE, 0, inf), CellType::NotFinite},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_from_record(c.rec).type, c.type) << c.rec.displayClass;

  const Cell number = cell_from_record(record(VW_CELL_NUMBER, 2, 1234.5));
  EXPECT_EQ(number.value, 1234.5);
  EXPECT_EQ(number.displayClass, 2);
  EXPECT_EQ(number.displayFlags, 8u);
  EXPECT_EQ(number.formatParam, 2);
}

TEST(CellFromRecord, NamesWhichValueIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(cell_from_record(record(VW_CELL_NOT_FINITE, 0, inf)).notFinite,
            NotFinite::PlusInfinity);
  EXPECT_EQ(cell_from_record(record(VW_CELL_NOT_FINITE, 0, -inf)).notFinite,
            NotFinite::MinusInfinity);
  // This NaN has its sign bit set, so a test of the sign alone would take it for minus infinity.
  EXPECT_EQ(cell_from_record(record(VW_CELL_NOT_FINITE, 0, -std::nan(""))).notFinite,
            NotFinite::NaN);
}

std::string utf8(const Charset& cs, std::string_view bytes) {
  std::string out(bytes.size() * Charset::kMaxBytesPerChar, '\0');
  // to_utf8 is told no capacity, so the buffer must already have room for the longest form of all
  // the bytes. The call is finished before resize cuts the string to the length it returned.
  out.resize(cs.to_utf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data()));
  return out;
}

TEST(Charset, Cp437AgreesWithIconvOnEveryPrintableByte) {
  const Charset cs = Charset::cp437();
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0x20; b < 0x100; ++b) {
    // iconv leaves 0x7F and the bytes below 0x20 as control characters, where this set shows
    // glyphs; the next test covers those.
    if (b == 0x7F) continue;
    char in = static_cast<char>(b), out[8];
    char *inp = &in, *outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1));
    // iconv moves `outp` past what it wrote, so the bytes from `out` to `outp` are the character;
    // the pointers and counts are set anew for each byte.
    EXPECT_EQ(utf8(cs, std::string(1, in)), std::string(out, outp)) << std::hex << b;
  }
  iconv_close(cd);
}

TEST(Charset, Cp437ShowsControlBytesAsTheirGlyphs) {
  const Charset cs = Charset::cp437();
  EXPECT_EQ(utf8(cs, "\x01\x0A\x1F\x7F"), "\u263A\u25D9\u25BC\u2302");
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the 5
  // would become part of \x9C.
  EXPECT_EQ(utf8(cs,
                 "Caf\x82 \x9C"
                 "5"),
            "Caf\u00E9 \u00A35");
}

// A text converts as its bytes one by one do, whatever runs of plain
// ASCII it holds: each kind of byte at each place of a group of eight.
TEST(Charset, ATextConvertsAsItsBytesDo) {
  for (const Charset& cs : {Charset::cp437(), Charset::named("ISO-8859-1")})
    for (const char odd : {'\x1F', '\x7F', '\x80', '\xFF', '\x00', '\x20', '\x7E'})
      for (size_t at = 0; at < 20; ++at) {
        std::string t = "The quick brown fox jumps";
        t[at] = odd;
        std::string each;
        for (const char c : t) each += utf8(cs, std::string(1, c));
        EXPECT_EQ(utf8(cs, t), each) << at << " " << int(odd);
      }
}

TEST(Charset, NamedSetsComeFromIconvWithoutControls) {
  EXPECT_EQ(utf8(Charset::named("ISO-8859-1"), "\xE9t\xE9"), "\u00E9t\u00E9");
  // 0x85 and the tab are control characters in this set and have no glyphs here, so both become
  // the replacement character, unlike in cp437 above.
  EXPECT_EQ(utf8(Charset::named("ISO-8859-1"), "a\x85\x09"), "a\uFFFD\uFFFD");
  EXPECT_EQ(utf8(Charset::named("cp437"), "\xE9"), "\u0398");
  EXPECT_THROW(Charset::named("no-such-charset"), std::runtime_error);
  // Sets whose characters take more than one byte would turn every text
  // into replacement characters.
  for (const char* several : {"UTF-16", "UTF-32LE", "UCS-2"})
    EXPECT_THROW(Charset::named(several), std::runtime_error) << several;
}

}  // namespace
}  // namespace fcssheet
