// JSON strings as the JSON writer writes them, and as nlohmann::json's
// dump() does with invalid UTF-8 replaced: the text in double quotes, with
// '"', '\\' and the control characters escaped ("\b", "\t", "\n", "\f",
// "\r", else "\u001f"), every other character as it is, and each
// ill-formed UTF-8 sequence as one U+FFFD.
#pragma once

#include <fcssheet/cell.h>

#include <cmath>
#include <cstring>
#include <string_view>

namespace fcswriters {

void append_json_string(fcssheet::TextBuffer& out, std::string_view text);

// The doubles whose digits are known, as nlohmann::json's dump() writes
// them: a double that holds its decimal exactly (fcssheet::
// exact_decimal_of) below 10^15, with its shortest digits and ".0" behind a
// whole number ("12.0", "-0.0", "0.25"). dump()'s search finds the same
// digits for these: the value itself is the decimal, half a unit in the
// last place inside either bound of the interval it searches, and no
// shorter decimal lies within it. (For a decimal the double only comes
// near, such as 61.4, that search may end longer: 59961760842.751404 for
// 59961760842.7514.)
inline bool json_decimal_of(double value, fcssheet::Decimal& d) {
  return std::fabs(value) < 1e15 && fcssheet::exact_decimal_of(value, d);
}
inline void append_json_decimal(fcssheet::TextBuffer& out, bool negative, fcssheet::Decimal d) {
  const size_t at = out.size();
  out.reserve(at + 26);
  char* w = fcssheet::write_decimal(out.data() + at, negative, d);
  if (d.decimals == 0) {
    std::memcpy(w, ".0", 2);
    w += 2;
  }
  out.resize(static_cast<size_t>(w - out.data()));
}
// The same of any double: false, with nothing written, when its digits are
// not known.
inline bool append_json_number(fcssheet::TextBuffer& out, double value) {
  fcssheet::Decimal d;
  if (!json_decimal_of(value, d)) return false;
  append_json_decimal(out, std::signbit(value), d);
  return true;
}

}  // namespace fcswriters
