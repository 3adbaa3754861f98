#include <fcswriters/json_text.h>

#include <cstdint>

namespace fcswriters {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bytes a UTF-8 sequence that begins with `lead` has, and the range of
// its second byte (the rest lie in 80..BF); 0 for a byte that begins none.
// These are the well-formed sequences: no overlong form, no surrogate,
// nothing beyond U+10FFFF.
struct Sequence {
  uint8_t length, low, high;
};
Sequence sequence_of(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void append_escaped(fcssheet::TextBuffer& out, uint8_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('\\');
  switch (c) {
    case '\b':
      out.push_back('b');
      return;
    case '\t':
      out.push_back('t');
      return;
    case '\n':
      out.push_back('n');
      return;
    case '\f':
      out.push_back('f');
      return;
    case '\r':
      out.push_back('r');
      return;
    case '"':
    case '\\':
      out.push_back(static_cast<char>(c));
      return;
    default:
      break;
  }
  const char code[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(code, code + sizeof code);
}

}  // namespace

void append_json_string(fcssheet::TextBuffer& out, std::string_view text) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // A run of characters that stand as they are.
    size_t run = i;
    while (run < n && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\') ++run;
    out.append(text.data() + i, text.data() + run);
    i = run;
    if (i == n) break;
    if (s[i] < 0x80) {
      append_escaped(out, s[i++]);
      continue;
    }
    const Sequence seq = sequence_of(s[i]);
    if (seq.length == 0) {  // no sequence begins here
      fcssheet::append(out, kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < seq.length && i + k < n; ++k) {
      const uint8_t b = s[i + k];
      if (k == 1 ? b < seq.low || b > seq.high : b < 0x80 || b > 0xBF) break;
    }
    if (k == seq.length) {
      out.append(text.data() + i, text.data() + i + k);
    } else {
      // Cut short: one replacement for what came so far; the byte that
      // did not fit begins anew.
      fcssheet::append(out, kReplacement);
    }
    i += k;
  }
  out.push_back('"');
}

}  // namespace fcswriters
