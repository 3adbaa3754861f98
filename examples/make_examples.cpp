// Writes the sample sheets of this folder:
//
//   budget.SS    a household budget: labels, money and plain numbers, a rate,
//                dates, times and notes (with characters of code page 437);
//                named as First Choice named its files
//   wide.fcs     weekly sales of twelve shops over a year: 52 columns
//   damaged.fcs  the budget with a bad value and its end lost
//
// Usage: make_examples DIR. regenerate.sh builds and runs it.
#include <fcsfixture/fixture.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

// Format bits of byte 0 of a cell record: the filter announces 0x06 as
// display class 2 with flag 8, 0x08 as class 1 and 0x00 as class 4; the
// parameter (byte 1) travels with them.
constexpr uint8_t kMoney = 0x06;
constexpr uint8_t kRate = 0x08;
constexpr uint8_t kPlain = 0x00;
// The date/time byte of a 14-byte record.
constexpr uint8_t kDate = 0x08;
constexpr uint8_t kTime = 0x80;

// Days from 31 December 1899 (day 1 is 1 January 1900).
double day_number(int y, int m, int d) {
  y -= m <= 2;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int fromEpoch1970 = era * 146097 + doe - 719468;
  return fromEpoch1970 + 25568;  // 1970-01-01 is day 25568
}

double time_of_day(int h, int m) { return (h * 60 + m) / 1440.0; }

fcsfixture::Sheet budget() {
  fcsfixture::Sheet s;
  s.version(7).defaultWidth(10);
  s.width(0, 14).width(4, 11).width(5, 20);
  s.columnLabel(1, {"Jan", "1995"}).columnLabel(2, {"Feb", "1995"}).columnLabel(3, {"Mar", "1995"});
  s.columnLabel(4, {"Quarter"}).columnLabel(5, {"Notes"});

  const struct {
    const char* label;
    double jan, feb, mar;
    const char* note;
  } lines[] = {
      {"Rent", 850, 850, 850, "due on the 1st"},
      {"Electricity", 61.4, 58.95, 49.1, nullptr},
      {"Telephone", 23.5, 31.75, 27.2, "new tariff in March"},
      {"Groceries", 312.8, 298.45, 305.1,
       "Caf\x82 M\x81ller: \x9C"
       "12 a week"},
      {"Car insurance", 0, 0, 436.5, nullptr},
  };
  int16_t row = 1;
  double total[3] = {};
  for (const auto& l : lines) {
    s.rowLabel(row, {l.label});
    s.number(row, 1, l.jan, kMoney, 2)
        .number(row, 2, l.feb, kMoney, 2)
        .number(row, 3, l.mar, kMoney, 2);
    s.number(row, 4, l.jan + l.feb + l.mar, kMoney, 2);
    if (l.note) s.text(row, 5, l.note);
    total[0] += l.jan;
    total[1] += l.feb;
    total[2] += l.mar;
    ++row;
  }
  s.rowLabel(row, {"Total"});
  for (int16_t c = 1; c <= 3; ++c) s.number(row, c, total[c - 1], kMoney, 2);
  s.number(row, 4, total[0] + total[1] + total[2], kMoney, 2);
  ++row;

  s.rowLabel(row, {"Savings", "rate"});
  s.number(row, 1, 0.05, kRate, 2).number(row, 2, 0.05, kRate, 2).number(row, 3, 0.055, kRate, 3);
  s.text(row, 5,
         "from the bank's letter of 12 December 1994, which also says that the rate may change "
         "again in the spring and that the account keeps its number");
  ++row;
  s.rowLabel(row, {"Paid", "on"});
  s.number(row, 1, day_number(1995, 1, 3), kPlain, 0, kDate);
  s.number(row, 2, day_number(1995, 2, 1), kPlain, 0, kDate);
  s.number(row, 3, day_number(1995, 3, 1), kPlain, 0, kDate);
  ++row;
  s.rowLabel(row, {"Reminder", "at"});
  s.number(row, 1, time_of_day(9, 30), kPlain, 0, kTime);
  s.number(row, 2, time_of_day(9, 30), kPlain, 0, kTime);
  s.number(row, 3, time_of_day(14, 15), kPlain, 0, kTime);
  ++row;
  s.rowLabel(row, {"Payments"});
  s.number(row, 1, 4, kPlain).number(row, 2, 3, kPlain).number(row, 3, 5, kPlain);
  return s;
}

fcsfixture::Sheet wide() {
  fcsfixture::Sheet s;
  s.width(0, 12);
  for (int16_t week = 1; week <= 52; ++week)
    s.width(week, 8).columnLabel(week, {"Week", std::to_string(week)});
  for (int16_t shop = 1; shop <= 12; ++shop) {
    s.rowLabel(shop, {"Shop", std::to_string(shop)});
    for (int16_t week = 1; week <= 52; ++week) {
      // Sales that follow the seasons, different for each shop.
      const int base = 400 + 37 * shop;
      const int season = (week * 7 + shop * 3) % 90;
      s.number(shop, week, base + season + (week > 47 ? 250 : 0), kPlain);
    }
  }
  return s;
}

// The budget with a bad spot and a lost end: the value of the telephone
// bill for February reads as eight 0xFF bytes, and the file ends in the
// middle of the long note.
fcsfixture::Image damaged() {
  fcsfixture::Image img = budget().build();
  const uint32_t record = img.at.cellRecord(3, 2);
  img.poke(record + static_cast<uint32_t>(img.at.recordSize) - 8, std::vector<uint8_t>(8, 0xFF));
  img.cut(img.at.textEntryOf(7, 5) + 60);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_examples DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    budget().build().save(dir + "/budget.SS");
    wide().build().save(dir + "/wide.fcs");
    damaged().save(dir + "/damaged.fcs");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_examples: %s\n", e.what());
    return 1;
  }
  return 0;
}
