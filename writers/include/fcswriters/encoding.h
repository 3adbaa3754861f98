// The character encoding of CSV and TSV output (--encoding), through iconv.
#pragma once

#include <fcssheet/cell.h>

#include <iconv.h>

#include <string>
#include <string_view>

namespace fcswriters {

// Converts the UTF-8 text of an output, piece by piece, into the encoding
// named. One conversion runs through it from start to end, so an encoding
// that begins with a byte-order mark of its own ("UTF-16") writes it once.
// Not for use by two threads at once: each writer makes its own.
class Encoder {
 public:
  // `name` as iconv knows it ("ISO-8859-1", "CP1252//TRANSLIT",
  // "ASCII//IGNORE", which leaves out what it lacks); empty,
  // "UTF-8" or "UTF8" copies the text as it is. Throws std::runtime_error
  // when iconv does not know the name.
  explicit Encoder(const std::string& name);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Appends `text` in the encoding. Returns false at a character that the
  // encoding cannot hold, which is stored in `refused` (its UTF-8 text);
  // what comes before it is appended.
  bool append(fcssheet::TextBuffer& out, std::string_view text, std::string& refused);

  const std::string& name() const { return name_; }

  // Whether iconv knows `name` as the target of a conversion from UTF-8.
  static bool known(const std::string& name);
  // Whether `name` can write U+FEFF, the byte-order mark.
  static bool has_byte_order_mark(const std::string& name);
  // Whether `name` begins every output with a byte-order mark of its own
  // ("UTF-16" and "UTF-32" do, "UTF-16LE" does not).
  static bool writes_own_mark(const std::string& name);

 private:
  std::string name_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);  // none: UTF-8 as it is
  bool ignores_ = false;  // NAME//IGNORE: characters the encoding lacks are left out
};

}  // namespace fcswriters
