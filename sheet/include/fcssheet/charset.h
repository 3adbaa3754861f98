// The single-byte character set of the texts in a sheet, and its conversion
// to UTF-8 for output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fcssheet {

// Maps each of the 256 byte values to the UTF-8 text of one character. Every
// byte becomes exactly one character, so a text of n bytes shows n
// characters. Control characters never come out as such: code page 437
// shows them as the graphic characters of its display form, other character
// sets as U+FFFD.
class Charset {
 public:
  // Code page 437, the DOS character set of these files.
  static Charset cp437();
  // A character set named as iconv knows it ("CP850", "ISO-8859-1", ...);
  // "CP437" and "IBM437" give cp437(). Throws std::runtime_error when iconv
  // does not know the name, or no byte is a character of it on its own
  // ("UTF-16").
  static Charset named(const std::string& name);

  // Longest UTF-8 text of one byte: 3 bytes (every mapped character lies in
  // the Basic Multilingual Plane).
  static constexpr size_t kMaxBytesPerChar = 3;

  // Writes the UTF-8 text of `len` bytes to `out`, which has room for
  // len * kMaxBytesPerChar bytes. Returns the number of bytes written.
  size_t to_utf8(const uint8_t* bytes, size_t len, char* out) const;

 private:
  struct Entry {
    std::array<char, kMaxBytesPerChar> text;
    uint8_t length;
  };
  static Entry encode(char32_t c);
  // Set once the table is filled: whether 0x20 to 0x7E stand for
  // themselves, so that runs of them are copied eight bytes at a time.
  void note_ascii();
  std::array<Entry, 256> table_{};
  bool asciiAsIs_ = false;
};

}  // namespace fcssheet
