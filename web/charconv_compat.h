// Included before fcsview's sources and the binding in the web build.
// Emscripten 3.1.6's C++ library (libc++ 13) has std::to_chars for
// integers only; this supplies the shortest scientific form of a double,
// the one overload fcsview uses, from fmt's shortest digits (the same
// digits: both give the shortest that reads back, the nearest of them).
#pragma once

#include <charconv>
#include <cstring>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
#include <fmt/format.h>

namespace std {

// Only chars_format::scientific: "d.ddde+XX", the exponent of at least two
// digits ("1e+20", "5e-324", "-1.25e-05").
inline to_chars_result to_chars(char* first, char* last, double value,
                                chars_format /*scientific*/) {
  char shortest[40];
  const auto written = fmt::format_to_n(shortest, sizeof shortest, "{}", value);
  const char* p = shortest;
  const char* const end = shortest + min(written.size, sizeof shortest);
  char out[40];
  char* w = out;
  if (*p == '-') *w++ = *p++;
  char digits[24];
  size_t n = 0;
  int exponent = 0;
  const char* e = static_cast<const char*>(memchr(p, 'e', static_cast<size_t>(end - p)));
  const char* const mantissaEnd = e ? e : end;
  // Digits of the mantissa, and where its point stands.
  int beforePoint = 0;
  bool point = false;
  for (const char* c = p; c < mantissaEnd; ++c) {
    if (*c == '.') {
      point = true;
    } else if (n == 0 && *c == '0') {
      if (point) --beforePoint;  // a leading zero after the point moves the first digit right
    } else {
      digits[n++] = *c;
      if (!point) ++beforePoint;
    }
  }
  if (n == 0) digits[n++] = '0';  // the value 0
  if (e) from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (digits[0] != '0') exponent += beforePoint - 1;
  while (n > 1 && digits[n - 1] == '0') --n;  // "1200" has the digits "12"
  *w++ = digits[0];
  if (n > 1) {
    *w++ = '.';
    memcpy(w, digits + 1, n - 1);
    w += n - 1;
  }
  *w++ = 'e';
  *w++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) *w++ = '0';
  w = to_chars(w, out + sizeof out, magnitude).ptr;
  const size_t size = static_cast<size_t>(w - out);
  if (static_cast<size_t>(last - first) < size) return {last, errc::value_too_large};
  memcpy(first, out, size);
  return {first + size, errc{}};
}

}  // namespace std
#endif
