/*
 * Builds a fixed list of synthetic spreadsheets, each kept as an editable file description
 * together with the bytes built from it. One function per sheet fills a builder with labels and
 * cells, and those with random content draw it from their own generator, started from a fixed
 * seed, so a rerun repeats the same data. sheets() collects the results, replaces the extension
 * items of two of them, and returns the list twice over: as built, then with leftovers. Adding or
 * removing a draw inside a function shifts the random values that follow it in that sheet.
 */
#include "sheets.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace study {
namespace {

using fcsfixture::CellRecord;
using fcsfixture::ExtensionItem;
using fcsfixture::Sheet;

// Format bits of byte 0, and the date/time byte of 14-byte records.
constexpr uint8_t kMoney = 0x06;
constexpr uint8_t kRate = 0x08;
// Same value as kRate but meant for another byte: kRate goes in as the fourth argument of
// number(), kDate and kTime as the sixth.
constexpr uint8_t kDate = 0x08;
constexpr uint8_t kTime = 0x80;

// The standard fixes the output of std::mt19937 for a given seed but not that of its
// distributions, so reducing the raw output by hand keeps the numbers the same across libraries.
struct Rng {
  std::mt19937 g;
  explicit Rng(uint32_t seed) : g(seed) {}
  // n must not be zero. The result is unsigned, so callers that subtract from it convert it to int
  // or double first.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(g() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  // Scales one of 100000 equal steps to the range and rounds to cents: with most = 900, a draw of
  // 50000 gives 450.00. The top can be reached by rounding (79.9992 becomes 80.00 for most = 80),
  // and wide ranges are coarse: 50000 moves in steps of 0.50.
  double money(double most) {
    return std::round(static_cast<double>(below(100000)) / 100000.0 * most * 100) / 100;
  }
};

// words() takes the count from the array, so a new entry needs no other edit, but it changes the
// modulo and with it the texts drawn for the sheets.
const char* kWords[] = {"paid",   "open",    "Café",   "transfer", "rent",   "refund",
                        "office", "travel",  "repair", "supplies", "client", "invoice",
                        "cash",   "deposit", "fee",    "interest", "salary", "insurance"};

std::string words(Rng& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[r.below(sizeof kWords / sizeof *kWords)];
  }
  return s;
}

// Serial day number in which 1 January 1900 is 1. The integer divisions assume a year that is not
// negative. For 1 January 1995 the year becomes 1994, era 4, yoe 394 and doy 306; the sum is
// 728599, less 719468 is 9131 days since 1970, plus 25568 gives 34699.
double day(int y, int m, int d) {
  // January and February count as the end of the year before, which puts the leap day last and
  // lets one formula serve for the month lengths.
  y -= m <= 2;
  const int era = y / 400, yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 + 25568;
}

Sheet ledger(uint8_t version, int rows, uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(version).width(0, 8).width(2, 18).width(6, 20);
  s.columnLabel(1, {"Date"}).columnLabel(2, {"Payee"}).columnLabel(3, {"Debit"});
  s.columnLabel(4, {"Credit"}).columnLabel(5, {"Balance"}).columnLabel(6, {"Memo"});
  double balance = 1000;
  // The counter is an int16_t, so rows has to stay below 32767 for the loop to end.
  for (int16_t row = 1; row <= rows; ++row) {
    s.rowLabel(row, {std::to_string(row)});
    // Days stop at 28 so that every month accepts them; row 1 is 2 February. Version 6 gets the
    // date as a bare number, without the date byte, which is why this function must know the
    // version while it writes cells.
    s.number(row, 1, day(1994, 1 + row % 12, 1 + row % 28), 0, 0, version > 6 ? kDate : 0);
    s.text(row, 2, words(r, 1 + int(r.below(3))));
    double amount = r.money(900);
    // Each row fills either Debit or Credit and leaves the other empty. With 70 debits in 100 the
    // balance drops by about 180 a row on average, so the column comes to hold negative amounts
    // too.
    if (r.chance(70)) {
      s.number(row, 3, amount, kMoney, 2);
      balance -= amount;
    } else {
      s.number(row, 4, amount, kMoney, 2);
      balance += amount;
    }
    s.number(row, 5, balance, kMoney, 2);
    if (r.chance(20)) s.text(row, 6, words(r, 3 + int(r.below(8))));
  }
  return s;
}

Sheet inventory(int rows, uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7).width(1, 20);
  s.columnLabel(1, {"Item"}).columnLabel(2, {"In", "stock"}).columnLabel(3, {"Unit", "price"});
  s.columnLabel(4, {"Value"}).columnLabel(5, {"Reorder"});
  for (int16_t row = 1; row <= rows; ++row) {
    s.text(row, 1, "part " + std::to_string(1000 + row * 7) + " " + words(r, 1));
    double qty = r.below(500), price = r.money(80);
    s.number(row, 2, qty).number(row, 3, price, kMoney, 2).number(row, 4, qty * price, kMoney, 2);
    // True for about one row in ten, which leaves the last column sparse.
    if (qty < 50) s.text(row, 5, "yes");
  }
  return s;
}

Sheet grades(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 12; ++c) s.columnLabel(c, {"Test", std::to_string(c)});
  s.columnLabel(13, {"Mean"});
  for (int16_t row = 1; row <= 40; ++row) {
    s.rowLabel(row, {"Student", std::to_string(row)});
    double sum = 0;
    int n = 0;
    for (int16_t c = 1; c <= 12; ++c) {
      // An absence uses up one draw and skips the mark, so n counts only the marks present.
      if (r.chance(8)) continue;  // absent
      double g = 40 + r.below(61);
      s.number(row, c, g);
      sum += g;
      ++n;
    }
    // A row without marks gets no mean, which also avoids dividing by zero.
    if (n) s.number(row, 13, sum / n, kRate, 1);
  }
  return s;
}

Sheet timesheet(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  s.columnLabel(1, {"Day"}).columnLabel(2, {"From"}).columnLabel(3, {"To"});
  s.columnLabel(4, {"Hours"}).columnLabel(5, {"Note"});
  for (int16_t row = 1; row <= 365; ++row) {
    s.number(row, 1, day(1995, 1, 1) + row - 1, 0, 0, kDate);
    if (row % 7 == 0 || row % 7 == 6) continue;  // weekends stay empty
    // Times are fractions of a day: 8:00 is 480 / 1440 = 0.3333. Starts fall from 7:00 to 8:59 and
    // ends from 15:00 to 18:59, so the hours are positive, between 6.02 and 11.98.
    double from = (7 * 60 + r.below(120)) / 1440.0, to = (15 * 60 + r.below(240)) / 1440.0;
    s.number(row, 2, from, 0, 0, kTime).number(row, 3, to, 0, 0, kTime);
    s.number(row, 4, std::round((to - from) * 24 * 100) / 100, kRate, 2);
    if (r.chance(10)) s.text(row, 5, words(r, 2));
  }
  return s;
}

Sheet addresses(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7).width(1, 16).width(2, 20).width(3, 14);
  s.columnLabel(1, {"Name"}).columnLabel(2, {"Street"}).columnLabel(3, {"Town"});
  s.columnLabel(4, {"Post", "code"}).columnLabel(5, {"Phone"});
  const char* names[] = {"Ann", "Bert", "Carla", "Dieter", "Eva", "Franz", "Grete", "Hans"};
  for (int16_t row = 1; row <= 200; ++row) {
    s.text(row, 1, std::string(names[r.below(8)]) + " " + names[r.below(8)] + "son");
    s.text(row, 2, std::to_string(1 + r.below(200)) + " " + words(r, 1) + " Street");
    s.text(row, 3, words(r, 1) + "ton");
    s.number(row, 4, 10000 + r.below(89999));
    // Kept as text because a number would lose the leading zero.
    if (r.chance(80)) s.text(row, 5, "0" + std::to_string(100000 + r.below(899999)));
  }
  return s;
}

Sheet regions(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 24; ++c) s.columnLabel(c, {"Month", std::to_string(c)}).width(c, 8);
  for (int16_t row = 1; row <= 12; ++row) {
    s.rowLabel(row, {"Region", std::to_string(row)});
    // The cells ask for no decimals, yet the stored amounts can end in .50.
    for (int16_t c = 1; c <= 24; ++c) s.number(row, c, r.money(50000), kMoney, 0);
  }
  return s;
}

Sheet loan() {
  Sheet s;
  s.version(7);
  s.columnLabel(1, {"Payment"}).columnLabel(2, {"Interest"}).columnLabel(3, {"Principal"});
  s.columnLabel(4, {"Balance"});
  double balance = 120000, rate = 0.065 / 12;
  // Level payment that clears the loan in 360 months, about 758.48. The first month takes 650.00
  // interest and 108.48 principal, leaving 119891.52; the last balance is zero only to within
  // rounding error.
  const double payment = balance * rate / (1 - std::pow(1 + rate, -360));
  for (int16_t row = 1; row <= 360; ++row) {
    double interest = balance * rate;
    balance -= payment - interest;
    s.number(row, 1, payment, kMoney, 2).number(row, 2, interest, kMoney, 2);
    s.number(row, 3, payment - interest, kMoney, 2).number(row, 4, balance, kMoney, 2);
  }
  return s;
}

// Values run from -1000.000 to 999.999. The draw becomes a double before the subtraction, since in
// unsigned arithmetic a draw below 1000000 would wrap to a huge positive number.
Sheet measurements(int rows, int cols, uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= cols; ++c) s.columnLabel(c, {"Probe", std::to_string(c)});
  for (int16_t row = 1; row <= rows; ++row)
    for (int16_t c = 1; c <= cols; ++c)
      s.number(row, c, (static_cast<double>(r.below(2000000)) - 1000000) / 1000.0, kRate, 3);
  return s;
}

// A plan with blocks of cells, blank rows between them, and columns that
// hold a few scattered entries.
Sheet plan(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7).size(400, 10);
  for (int block = 0; block < 6; ++block) {
    // Blocks start at rows 1, 65, 129 and so on to 321, each 20 rows deep with 44 blank rows
    // before the next.
    int16_t top = static_cast<int16_t>(1 + block * 64);
    s.rowLabel(top, {"Phase", std::to_string(block + 1)});
    for (int16_t row = top; row < top + 20; ++row)
      for (int16_t c = 1; c <= 4; ++c) s.number(row, c, r.below(1000));
  }
  for (int16_t c = 5; c <= 10; ++c)
    for (int k = 0; k < 5; ++k) {
      // Stays within the 400 rows declared above. Two of a column's five draws can hit the same
      // row and write that cell twice.
      int16_t row = static_cast<int16_t>(1 + r.below(400));
      if (r.chance(50))
        s.number(row, c, r.below(100));
      else
        s.text(row, c, words(r, 2));
    }
  return s;
}

// Values with extension items behind their blocks (what formulas leave).
Sheet formulas(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 6; ++c) s.columnLabel(c, {"Col", std::to_string(c)});
  for (int16_t row = 1; row <= 120; ++row)
    for (int16_t c = 1; c <= 6; ++c) {
      // About 30 cells in 100 carry 0x86 in place of 0x06.
      uint8_t bits = r.chance(30) ? 0x80 : 0;
      s.number(row, c, r.money(1000), static_cast<uint8_t>(kMoney | bits), 2);
    }
  return s;
}

// Overwrites the items already in the file and leaves their number alone, so it has to run after
// file() and before build(). The last two values can be -1.
void vary_items(fcsfixture::File& f, uint32_t seed) {
  Rng r(seed);
  for (auto& sec : f.sections)
    for (auto& block : sec.blocks)
      for (ExtensionItem& item : block.extensions)
        item = ExtensionItem::sized(
            static_cast<uint8_t>(r.below(6)), static_cast<uint8_t>(r.below(12)),
            static_cast<int16_t>(int(r.below(20)) - 1), static_cast<int16_t>(int(r.below(8)) - 1));
}

// Texts marked in their records (flags 0x90, a NaN), with their items.
Sheet marked(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  CellRecord mark;
  mark.flags = 0x90;
  mark.value = CellRecord::highBytes(0xF8, 0x7F);
  for (int16_t row = 1; row <= 80; ++row)
    for (int16_t c = 1; c <= 5; ++c) {
      if (r.chance(40))
        s.cell(row, c, mark).text(row, c, words(r, 2));
      else
        s.number(row, c, r.money(500));
    }
  return s;
}

Sheet notes(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7).width(2, 20);
  s.columnLabel(1, {"Ref"}).columnLabel(2, {"Note"});
  for (int16_t row = 1; row <= 150; ++row) {
    s.number(row, 1, 1000 + row);
    // The cut at 240 can end a note in the middle of a word; it takes about 35 words to get there.
    s.text(row, 2, words(r, 10 + int(r.below(30))).substr(0, 240));
  }
  return s;
}

Sheet wide_list(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 200; ++c) s.columnLabel(c, {"F" + std::to_string(c)}).width(c, 7);
  for (int16_t row = 1; row <= 30; ++row) {
    s.rowLabel(row, {"Rec", std::to_string(row)});
    for (int16_t c = 1; c <= 200; ++c)
      if (r.chance(85)) s.number(row, c, r.below(10000));
  }
  return s;
}

Sheet quarterly(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  s.columnLabel(1, {"Q1"}).columnLabel(2, {"Q2"}).columnLabel(3, {"Q3"}).columnLabel(4, {"Q4"});
  s.columnLabel(5, {"Year"});
  int16_t row = 1;
  for (int dept = 0; dept < 8; ++dept) {
    s.rowLabel(row, {"Department", std::to_string(dept + 1)});
    ++row;
    // Starts afresh for each department; q counts from 1, hence the q - 1 below.
    double total[4] = {};
    for (int line = 0; line < 9; ++line, ++row) {
      s.rowLabel(row, {words(r, 1)});
      double sum = 0;
      for (int16_t q = 1; q <= 4; ++q) {
        double v = r.money(20000);
        s.number(row, q, v, kMoney, 0);
        total[q - 1] += v;
        sum += v;
      }
      s.number(row, 5, sum, kMoney, 0);
    }
    s.rowLabel(row, {"Total"});
    for (int16_t q = 1; q <= 4; ++q) s.number(row, q, total[q - 1], kMoney, 0);
    // Steps over the total row as well as the blank one, so a department takes 12 rows: the first
    // has its heading in 1, lines in 2 to 10 and its total in 11, and the next begins at 13.
    row += 2;  // a blank row between departments
  }
  return s;
}

Sheet science(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  CellRecord inf;
  inf.flags = 0x10;
  // With the lower bytes zero, 0x7FF0 at the top of a double is infinity; the 0xF8 used in
  // marked() sets a fraction bit as well, which makes a NaN.
  inf.value = CellRecord::highBytes(0xF0, 0x7F);
  for (int16_t row = 1; row <= 200; ++row)
    for (int16_t c = 1; c <= 6; ++c) {
      if (r.chance(2)) {
        s.cell(row, c, inf);
        continue;
      }
      // Magnitudes spread from 1e-20 to just under 1e20, with about 30 in 100 negative.
      double mant = 1 + r.below(9000) / 1000.0;
      int exp = int(r.below(40)) - 20;
      s.number(row, c, (r.chance(30) ? -1 : 1) * mant * std::pow(10.0, exp), kRate, 4);
    }
  return s;
}

Sheet prices(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  s.columnLabel(1, {"Day"}).columnLabel(2, {"Open"}).columnLabel(3, {"High"});
  s.columnLabel(4, {"Low"}).columnLabel(5, {"Close"});
  double p = 100;
  for (int16_t row = 1; row <= 1000; ++row) {
    s.number(row, 1, day(1990, 1, 1) + row, 0, 0, kDate);
    // Each day opens at the previous close and moves by -5.00 to +4.99, with the close held at 1
    // or more so that Low stays positive. From 100, a draw of 750 closes at 102.50, with High
    // 103.00 and Low 99.50.
    double o = p, c = std::max(1.0, p + (static_cast<double>(r.below(1000)) - 500) / 100);
    s.number(row, 2, o, kMoney, 2).number(row, 3, std::max(o, c) + 0.5, kMoney, 2);
    s.number(row, 4, std::min(o, c) - 0.5, kMoney, 2).number(row, 5, c, kMoney, 2);
    p = c;
  }
  return s;
}

// Sets no version, so it takes the builder's default.
Sheet tiny() {
  Sheet s;
  s.columnLabel(1, {"A"}).rowLabel(1, {"x"});
  s.number(1, 1, 1).number(1, 2, 2).number(2, 1, 3).text(2, 2, "four");
  return s;
}

Sheet labels_only() {
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 8; ++c) s.columnLabel(c, {"Heading", std::to_string(c)});
  for (int16_t row = 1; row <= 30; ++row) s.rowLabel(row, {"Line", std::to_string(row)});
  return s;
}

Sheet big_log(uint32_t seed) {
  Rng r(seed);
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 10; ++c) s.columnLabel(c, {"Sensor", std::to_string(c)});
  for (int16_t row = 1; row <= 2000; ++row) {
    // Readings are a quarter of an hour apart, 96 to the day: row 96 lands exactly on 2 January.
    s.number(row, 1, day(1996, 1, 1) + row / 96.0, 0, 0, kDate);
    for (int16_t c = 2; c <= 10; ++c) s.number(row, c, r.below(100000) / 100.0, kRate, 2);
  }
  return s;
}

}  // namespace

std::vector<StudySheet> sheets() {
  std::vector<std::pair<std::string, fcsfixture::File>> files;
  auto add = [&](std::string name, fcsfixture::File f) {
    files.emplace_back(std::move(name), std::move(f));
  };
  add("ledger", ledger(7, 300, 1).file());
  add("ledger-12", ledger(6, 250, 2).file());
  add("inventory", inventory(150, 3).file());
  add("grades", grades(4).file());
  add("timesheet", timesheet(5).file());
  add("addresses", addresses(6).file());
  add("regions", regions(7).file());
  add("loan", loan().file());
  add("measurements", measurements(400, 12, 8).file());
  add("plan", plan(9).file());
  {
    fcsfixture::File f = formulas(10).file();
    // Must come before add(), which moves the file away.
    vary_items(f, 11);
    add("formulas", std::move(f));
  }
  {
    fcsfixture::File f = marked(12).file();
    vary_items(f, 13);
    add("marked-texts", std::move(f));
  }
  add("notes", notes(14).file());
  add("wide-list", wide_list(15).file());
  add("quarterly", quarterly(16).file());
  add("science", science(17).file());
  add("prices", prices(18).file());
  add("tiny", tiny().file());
  add("labels-only", labels_only().file());
  add("big-log", big_log(19).file());
  add("inventory-12", [] {
    Sheet s = inventory(90, 20);
    // The version can be changed afterwards because inventory() writes no date byte; the same
    // holds for measurements() below.
    s.version(6);
    return s.file();
  }());
  add("measurements-12", [] {
    Sheet s = measurements(300, 8, 21);
    s.version(6);
    return s.file();
  }());
  std::vector<StudySheet> out;
  for (const auto& [name, f] : files) out.push_back({name, f, f.build()});
  uint32_t seed = 1000;
  for (const auto& [name, f] : files) {
    fcsfixture::File junk = f;
    // Seeds follow list order, 1001 for the first sheet, so a sheet inserted in the middle changes
    // the leftovers of those after it. They go into a copy, before build(), so that the image
    // contains them.
    fcsfixture::add_leftovers(junk, ++seed);
    out.push_back({name + "+junk", junk, junk.build()});
  }
  return out;
}

}  // namespace study
