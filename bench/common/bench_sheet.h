// The sheet the fcsview and check benchmarks measure, so that their figures
// compare: N rows of nine columns, labelled; seven of money, a date, a text.
#pragma once

#include <fcsfixture/fixture.h>

#include <cstdint>
#include <string>

namespace bench {

inline fcsfixture::Image bench_sheet(int rows) {
  fcsfixture::Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 9; ++c) s.columnLabel(c, {"Column", std::to_string(c)});
  for (int16_t r = 1; r <= rows; ++r) {
    s.rowLabel(r, {"Row", std::to_string(r)});
    for (int16_t c = 1; c <= 7; ++c) s.number(r, c, r * 1.25 + c, 0x06, 2);
    s.number(r, 8, 34700 + r, 0, 0, 0x08);
    s.text(r, 9, "a note for row " + std::to_string(r));
  }
  return s.build();
}

}  // namespace bench
