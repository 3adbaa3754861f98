#include <fcssheet/charset.h>

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace fcssheet {

namespace {

// Code page 437 in its display form: 0x01..0x1F and 0x7F are the graphic
// characters that the DOS screen showed for them. 0x00 shows as a blank.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char32_t kReplacement = 0xFFFD;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Decodes the UTF-8 text of one character; kReplacement when it is not
// exactly one character of the Basic Multilingual Plane.
char32_t decode_one(const char* p, size_t n) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  if (n == 1 && b(0) < 0x80) return b(0);
  if (n == 2 && (b(0) & 0xE0) == 0xC0) return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3 && (b(0) & 0xF0) == 0xE0)
    return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return kReplacement;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

Charset::Entry Charset::encode(char32_t c) {
  Entry e{};
  if (c < 0x80) {
    e.text[0] = static_cast<char>(c);
    e.length = 1;
  } else if (c < 0x800) {
    e.text[0] = static_cast<char>(0xC0 | (c >> 6));
    e.text[1] = static_cast<char>(0x80 | (c & 0x3F));
    e.length = 2;
  } else {
    e.text[0] = static_cast<char>(0xE0 | (c >> 12));
    e.text[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    e.text[2] = static_cast<char>(0x80 | (c & 0x3F));
    e.length = 3;
  }
  return e;
}

Charset Charset::cp437() {
  Charset cs;
  for (int b = 0; b < 256; ++b) cs.table_[b] = encode(kCp437[b]);
  cs.note_ascii();
  return cs;
}

Charset Charset::named(const std::string& name) {
  const std::string canonical = upper(name);
  if (canonical == "CP437" || canonical == "IBM437" || canonical == "437") return cp437();

  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("unknown character set \"" + name + "\"");
  Charset cs;
  int converted = 0;  // bytes that are a character on their own
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* inp = &in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char32_t c = kReplacement;
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
      c = decode_one(out, static_cast<size_t>(outp - out));
      ++converted;
    }
    cs.table_[b] = encode(is_control(c) ? kReplacement : c);
  }
  iconv_close(cd);
  if (converted == 0) throw std::runtime_error(name + " is not a set of one byte a character");
  cs.note_ascii();
  return cs;
}

void Charset::note_ascii() {
  asciiAsIs_ = true;
  for (int b = 0x20; b < 0x7F; ++b)
    if (table_[static_cast<size_t>(b)].length != 1 ||
        table_[static_cast<size_t>(b)].text[0] != static_cast<char>(b))
      asciiAsIs_ = false;
}

namespace {

// Whether all eight bytes of x lie in 0x20..0x7E: none has its high bit,
// none is below 0x20 (x - 0x20 borrows into the high bit only there), none
// is 0x7F (x ^ 0x7F has a zero byte only there).
bool printable_ascii(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const uint64_t below = (x - 0x20 * kOnes) & ~x & kHigh;
  const uint64_t y = x ^ (0x7F * kOnes);
  const uint64_t del = (y - kOnes) & ~y & kHigh;
  return ((x & kHigh) | below | del) == 0;
}

}  // namespace

size_t Charset::to_utf8(const uint8_t* bytes, size_t len, char* out) const {
  char* p = out;
  size_t i = 0;
  if (asciiAsIs_) {
    // Eight bytes that stand for themselves are copied as they are; `out`
    // has room for three bytes a byte, so a copy of eight always fits.
    for (; i + 8 <= len; i += 8) {
      uint64_t eight;
      std::memcpy(&eight, bytes + i, 8);
      if (!printable_ascii(eight)) break;
      std::memcpy(p, &eight, 8);
      p += 8;
    }
  }
  for (; i < len; ++i) {
    const Entry& e = table_[bytes[i]];
    for (uint8_t k = 0; k < e.length; ++k) *p++ = e.text[k];
  }
  return static_cast<size_t>(p - out);
}

}  // namespace fcssheet
