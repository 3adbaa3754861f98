// Writes the sheets the Python tests read:
//
//   trimmed.fcs   declares 9 columns and 13 rows, holds cells up to (4, 3);
//                 beyond them only a text whose bytes are all dropped
//   values.fcs    14-byte records: dates, times, values that are not
//                 finite, texts in code page 437, a long text
//   big.fcs       20000 rows of 20 columns: numbers, some texts
//   cut.fcs       a sheet whose file ends inside its text pool
//   empty.fcs     a sheet with nothing in it
//   huge.fcs      declares 32768 x 32768 cells and holds one
//
// Usage: make_sheets DIR
#include <fcsfixture/fixture.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr uint8_t kDate = 0x08;  // the date/time byte of a 14-byte record
constexpr uint8_t kTime = 0x80;

fcsfixture::Image trimmed() {
  fcsfixture::Sheet s;
  s.size(12, 8);
  s.columnLabel(2, {"Price"});
  s.rowLabel(1, {"Tea"}).rowLabel(2, {"Milk"});
  s.number(1, 1, 1.5).number(2, 2, 2.25).number(4, 3, 7);
  s.text(10, 7, std::string("\0\xFF", 2));  // read as a text without characters
  return s.build();
}

fcsfixture::Image values() {
  fcsfixture::Sheet s;
  s.version(7);
  s.columnLabel(1, {"Date"}).columnLabel(2, {"Time"}).columnLabel(3, {"Other"});
  const struct {
    double date, time;
  } rows[] = {
      {1, 0},                      // 1900-01-01, 00:00
      {0, 0.5},                    // 1899-12-31, 12:00
      {-1, 570.0 / 1440},          // 1899-12-30, 09:30 exactly
      {34701.75, 1.25},            // 1995-01-03 (fraction dropped), 06:00 (whole days dropped)
      {2958464, 1 - 1e-12},        // 9999-12-31, just before midnight: 23:59:59, never 00:00
      {2958465, 34199.6 / 86400},  // past 9999: the number; 09:29:59.6 is cut to 09:29:59
      {-693594, -0.25},            // 0001-01-01; 18:00 (a day before counts back)
      {-693595, 1.0 / 86400},      // year 0: the number; 00:00:01
  };
  int16_t row = 1;
  for (const auto& r : rows) {
    s.number(row, 1, r.date, 0, 0, kDate);
    s.number(row, 2, r.time, 0, 0, kTime);
    ++row;
  }
  fcsfixture::CellRecord notFinite = fcsfixture::CellRecord::number(0);
  notFinite.value = fcsfixture::CellRecord::highBytes(0xF0, 0x7F);  // +inf
  s.cell(1, 3, notFinite);
  notFinite.value = fcsfixture::CellRecord::highBytes(0xF0, 0xFF);  // -inf
  s.cell(2, 3, notFinite);
  notFinite.value = fcsfixture::CellRecord::highBytes(0xF8, 0xFF);  // a NaN
  s.cell(3, 3, notFinite);
  s.text(4, 3, "Caf\x82 \x01\x7F\xE1");  // é ☺ ⌂ ß
  s.text(5, 3, std::string(200, 'x'));   // handed over in two pieces
  s.number(6, 3, -0.0).number(7, 3, 1e300);
  return s.build();
}

fcsfixture::Image big() {
  fcsfixture::Sheet s;
  for (int16_t c = 1; c <= 19; ++c) s.columnLabel(c, {"Col", std::to_string(c)});
  for (int16_t r = 1; r <= 20000; ++r) {
    s.rowLabel(r, {"Row", std::to_string(r)});
    for (int16_t c = 1; c <= 18; ++c) s.number(r, c, r * 100.0 + c);
    if (r % 10 == 0) s.text(r, 19, "note " + std::to_string(r));
  }
  return s.build();
}

fcsfixture::Image cut() {
  fcsfixture::Sheet s;
  s.columnLabel(1, {"Note"});
  s.rowLabel(1, {"First"}).rowLabel(2, {"Second"});
  s.text(1, 1, "a note that the file keeps whole");
  s.text(2, 1, "a note that the file loses the end of, and more");
  fcsfixture::Image img = s.build();
  img.cut(img.at.textEntryOf(2, 1) + 10);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sheets DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    trimmed().save(dir + "/trimmed.fcs");
    values().save(dir + "/values.fcs");
    big().save(dir + "/big.fcs");
    cut().save(dir + "/cut.fcs");
    fcsfixture::Sheet().build().save(dir + "/empty.fcs");
    fcsfixture::Sheet().size(32767, 32767).number(1, 1, 1).build().save(dir + "/huge.fcs");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sheets: %s\n", e.what());
    return 1;
  }
  return 0;
}
