// Writes the sheets of the browser viewer's tests and benchmark into DIR:
//   odd.fcs    numbers whose shortest forms need an exponent or many digits
//   big.fcs    200 columns by 2600 rows (520,000 cells) of numbers, dates,
//              times and texts (code page 437), with labels, columns of
//              several widths, and an empty row and column beyond the last
//              filled ones
//   fill.fcs   values too wide for a column of width 8, beside the same in
//              a column of width 20: numbers, a date, a time and texts
//   plain.fcs  30 rows by 8 columns of numbers, without labels
//   garbled.fcs  80 rows by 12 columns with every other sector of its first
//              8 KiB garbled and the file cut in its last column: a dozen
//              faults, cells left out in the body and the row labels, and
//              rows left out past the last row the rescued sheet keeps
// and, for the benchmark, when asked:
//   costly.fcs the front of a sheet up to its first section's head, then
//              zeros to COSTLY_MB megabytes: costly to check
// Usage: web_sheets DIR [COSTLY_MB]
#include <fcsfixture/fixture.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: web_sheets DIR [COSTLY_MB]\n", stderr);
    return 2;
  }
  try {
    constexpr int16_t kColumns = 200, kRows = 2600;
    fcsfixture::Sheet s;
    s.version(7).size(kRows + 1, kColumns + 1);
    s.width(0, 12);
    for (int16_t c = 1; c <= kColumns; ++c) {
      s.width(c, static_cast<uint8_t>(6 + c % 15)).columnLabel(c, {"Col", std::to_string(c)});
    }
    for (int16_t r = 1; r <= kRows; ++r) {
      s.rowLabel(r, {"Row", std::to_string(r)});
      for (int16_t c = 1; c <= kColumns; ++c) {
        // A file holds at most 32767 texts: one column in twenty is text.
        if (c % 20 == 0) {
          s.text(r, c, "t" + std::to_string(r) + "\x82" + std::to_string(c));
          continue;
        }
        switch (c % 5) {
          case 1:
            s.number(r, c, r * 1.25 + c, 0x06, 2);
            break;
          case 2:
            s.number(r, c, 34700 + r, 0, 0, 0x08);
            break;  // a date
          case 3:
            s.number(r, c, (r % 96) / 96.0, 0, 0, 0x80);
            break;  // a time
          case 4:
            s.number(r, c, r * c, 0);
            break;
          default:
            s.number(r, c, -r * 0.5, 0);
            break;
        }
      }
    }
    s.build().save(std::string(argv[1]) + "/big.fcs");

    const double odd[] = {0.1 + 0.2,
                          1.0 / 3,
                          1e20,
                          1e16,
                          1e15,
                          123456789.123,
                          1e-7,
                          2.5e-5,
                          -6.02214076e23,
                          5e-324,
                          1.7976931348623157e308,
                          3.141592653589793};
    fcsfixture::Sheet o;
    o.columnLabel(1, {"Value"}).columnLabel(2, {"Negated"}).width(1, 20).width(2, 20);
    int16_t row = 1;
    for (double v : odd) {
      o.rowLabel(row, {std::to_string(row)}).number(row, 1, v).number(row, 2, -v);
      ++row;
    }
    o.build().save(std::string(argv[1]) + "/odd.fcs");

    // Each row holds one value twice: cut to width 8 it would read as
    // another value, unless it fits exactly.
    fcsfixture::Sheet w;
    w.version(7).width(0, 14).width(1, 8).width(2, 20);
    w.columnLabel(1, {"Width 8"}).columnLabel(2, {"Width 20"});
    int16_t at = 1;
    const auto both = [&](const std::string& label, auto put) {
      w.rowLabel(at, {label});
      put(at, 1);
      put(at, 2);
      ++at;
    };
    const std::pair<const char*, double> numbers[] = {{"20 digits", 12345678901234567890.0},
                                                      {"near the top", 8.98846567431158e+307},
                                                      {"-736533.88", -736533.88},
                                                      {"8 digits", 12345678.0},
                                                      {"-7 digits", -1234567.0},
                                                      {"9 characters", 1234567.5}};
    for (const auto& [label, value] : numbers) {
      const double v = value;  // a structured binding is not captured before C++20's clang 16
      both(label, [&](int16_t r, int16_t c) { w.number(r, c, v); });
    }
    both("a date", [&](int16_t r, int16_t c) { w.number(r, c, 5858, 0, 0, 0x08); });
    both("a time", [&](int16_t r, int16_t c) { w.number(r, c, 0.75, 0, 0, 0x80); });
    both("a long text for 8", [&](int16_t r, int16_t c) { w.text(r, c, "Caf\x82 au lait, hot"); });
    both("text of 8", [&](int16_t r, int16_t c) { w.text(r, c, "8 chars!"); });
    w.build().save(std::string(argv[1]) + "/fill.fcs");

    fcsfixture::Sheet p;
    for (int16_t r = 1; r <= 30; ++r)
      for (int16_t c = 1; c <= 8; ++c) p.number(r, c, r * 10 + c);
    p.build().save(std::string(argv[1]) + "/plain.fcs");

    // The last column runs 20 rows further than the others; it is cut
    // there, so the rescued sheet ends before the rows it loses.
    fcsfixture::Sheet g;
    for (int16_t c = 1; c <= 12; ++c) g.columnLabel(c, {"Col" + std::to_string(c)});
    for (int16_t r = 1; r <= 80; ++r) {
      if (r <= 60) g.rowLabel(r, {"Row " + std::to_string(r)});
      for (int16_t c = 1; c <= 12; ++c)
        if (r <= 60 || c == 12) g.number(r, c, r * 100 + c);
    }
    fcsfixture::Image garbled = g.build();
    garbled.cut(garbled.at.cellRecord(70, 12));
    for (size_t sector = 2; sector <= 16; sector += 2)
      garbled.randomSector(sector, static_cast<uint32_t>(7 + sector));
    garbled.save(std::string(argv[1]) + "/garbled.fcs");

    if (argc == 3) {
      fcsfixture::Sheet c;
      c.version(7);
      for (int16_t r = 1; r <= 40; ++r) c.number(r, 1, r + 0.5).text(r, 2, "a note");
      fcsfixture::Image costly = c.build();
      costly.bytes.resize(costly.at.sections[0].blocks[0].head);
      costly.bytes.resize(static_cast<size_t>(std::stod(argv[2]) * 1e6), 0);
      costly.save(std::string(argv[1]) + "/costly.fcs");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_sheets: %s\n", e.what());
    return 1;
  }
  return 0;
}
